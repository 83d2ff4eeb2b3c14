export declare const XSS_CASES: { name: string; text: string }[];

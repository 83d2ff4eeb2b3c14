// The product mark, as the status item and the panel draw it: one shape on a square view box.
export const MARK_VIEW_BOX = "10 55 190 190";
export const MARK_PATH = "M27.5 82.5H70L105 170L140 82.5H182.5L125 217.5H85Z";

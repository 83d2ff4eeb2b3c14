// The help texts of the information marks of the two account views, the same on both pages.
export const accountInfo = {
  vemlo: "Your identity in Vemlo, created on your device. Used to securely link devices and sync chats.",
  atmosphere:
    "Your identity across apps built on AT Protocol. Used in Vemlo to share chats through your personal data server (PDS).",
} as const;

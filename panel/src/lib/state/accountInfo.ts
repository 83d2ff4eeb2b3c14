// The help texts of the two account views' information marks.
export const accountInfo = {
  vemlo: "Your identity in Vemlo, created on your device. Used to securely link devices and sync chats.",
  atmosphere:
    "Your identity across apps built on AT Protocol. Used in Vemlo to share chats through your personal data server (PDS).",
} as const;

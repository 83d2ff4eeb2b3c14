// Types shared across the app; none yet.
declare global {
  namespace App {}
}

export {};

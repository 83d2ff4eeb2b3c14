// How accounts and devices are named on screen. Lengths are counted in code points, so an emoji
// is never cut in half.

const ELLIPSIS = "…";
// Longer than this, an identifier is shortened around an ellipsis.
const LONG = 24;

function cut(text: string, head: number, tail: number): string {
  const points = Array.from(text);
  if (points.length <= LONG) return text;
  return points.slice(0, head).join("") + ELLIPSIS + points.slice(-tail).join("");
}

/** A member the page shows as text: anything else the daemon sent reads as empty. */
export const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

/** An account identifier, its first 14 and last 6 characters once it is longer than 24. */
export const shortId = (id: string): string => cut(id, 14, 6);

export interface NamedDevice {
  user_id: string;
  username: string | null;
}

/** The device's name, else its identifier's first 14 and last 4 characters (a short one whole). */
export const deviceName = (device: NamedDevice): string =>
  device.username ? device.username : cut(device.user_id, 14, 4);

/** The first character of a name in upper case, an emoji whole; empty for an empty name. */
export const initial = (name: string): string => (Array.from(name)[0] ?? "").toUpperCase();

// A linking code grants everything to the device it names: it is only made for something that is
// a decentralized identifier, "did:", a method, and the rest.
const DID = /^did:[a-z0-9]+:\S+$/;

export const isDid = (text: string): boolean => DID.test(text);

export const NOT_A_DEVICE_ID = "That isn't a device ID. Copy it from Set up this device on your other device.";

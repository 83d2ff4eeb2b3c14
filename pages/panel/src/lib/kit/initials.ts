// What an avatar shows without a picture.

/** The first letters of the first two pieces of a nickname, split at ".", "-", "_" and blanks. */
export function initials(nickname: string): string {
  const pieces = nickname.split(/[.\-_\s]+/u).filter((piece) => piece !== "");
  const letters = pieces.slice(0, 2).map((piece) => Array.from(piece)[0].toUpperCase());
  return letters.length ? letters.join("") : "?";
}

/** The initials' size for an avatar of `size` pixels. */
export function initialsSize(size: number): number {
  return Math.round(size * 0.4);
}

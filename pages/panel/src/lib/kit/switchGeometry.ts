// The switch's drawing: its size, the corner cut, the seam between the cells, and the outline the
// pending light runs round.

export type SwitchSize = "regular" | "small";

export interface SwitchGeometry {
  width: number;
  height: number;
  cut: number;
  seam: number;
  cell: number;
  text: number;
}

export const SWITCH_GEOMETRY: Record<SwitchSize, SwitchGeometry> = {
  regular: { width: 53, height: 22, cut: 4, seam: 26.5, cell: 25, text: 10 },
  small: { width: 37, height: 16, cut: 3, seam: 18.5, cell: 17, text: 8 },
};

/** The outline, half a pixel in, with the lower right corner cut. */
export function outlinePath({ width, height, cut }: SwitchGeometry): string {
  return `M0.5 0.5H${width - 0.5}V${height - cut}L${width - cut} ${height - 0.5}H0.5Z`;
}

/** The length of that outline. */
export function outlineLength({ width, height, cut }: SwitchGeometry): number {
  const top = width - 1;
  const right = height - cut - 0.5;
  const diagonal = Math.hypot(cut - 0.5, cut - 0.5);
  const bottom = width - cut - 0.5;
  const left = height - 1;
  return top + right + diagonal + bottom + left;
}

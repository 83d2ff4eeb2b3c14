// The strokes of each icon on a 24 x 24 grid. Every element is stroked in the current colour,
// except where a shape says it is filled.

export interface Shape {
  tag: "path" | "circle" | "rect";
  attrs: Record<string, string | number>;
}

const p = (d: string): Shape => ({ tag: "path", attrs: { d } });
const circle = (cx: number, cy: number, r: number): Shape => ({ tag: "circle", attrs: { cx, cy, r } });
const rect = (x: number, y: number, width: number, height: number, rx = 0): Shape => ({
  tag: "rect",
  attrs: { x, y, width, height, rx },
});

export const ICONS: Readonly<Record<string, readonly Shape[]>> = {
  plus: [p("M12 5v14M5 12h14")],
  search: [circle(11, 11, 7), p("m20 20-4-4")],
  sliders: [p("M4 8h16M4 16h16"), circle(9, 8, 2), circle(15, 16, 2)],
  sidebar: [rect(3, 4, 18, 16, 3), p("M9 4v16")],
  back: [p("M19 12H5M11 6l-6 6 6 6")],
  forward: [p("M5 12h14M13 6l6 6-6 6")],
  chip: [rect(6, 6, 12, 12, 2), p("M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4")],
  box: [p("M12 3 3 7.5v9L12 21l9-4.5v-9Z"), p("m3 7.5 9 4.5 9-4.5M12 12v9")],
  up: [p("M12 19V5M6 11l6-6 6 6")],
  down: [p("M12 5v14M6 13l6 6 6-6")],
  stop: [{ tag: "rect", attrs: { x: 6, y: 6, width: 12, height: 12, rx: 1.5, fill: "currentColor", stroke: "none" } }],
  brain: [
    p("M12 5a3 3 0 0 0-5.5-1.5A3 3 0 0 0 4 8a3 3 0 0 0 0 6 3 3 0 0 0 3 4.5A3 3 0 0 0 12 19Z"),
    p("M12 5a3 3 0 0 1 5.5-1.5A3 3 0 0 1 20 8a3 3 0 0 1 0 6 3 3 0 0 1-3 4.5A3 3 0 0 1 12 19Z"),
    p("M12 5v14"),
  ],
  tool: [p("M14.5 6.5a4 4 0 0 0 5 5L21 13l-2 2-1.5-1.5-7.5 7.5a2.1 2.1 0 0 1-3-3l7.5-7.5L13 9l2-2Z")],
  share: [p("M12 15V3M7 8l5-5 5 5"), p("M5 12v7a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-7")],
  copy: [rect(9, 9, 12, 12, 2), p("M5 15a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2")],
  check: [p("m5 12.5 4.5 4.5L19 7")],
  chevron: [p("m6 9 6 6 6-6")],
  x: [p("M6 6l12 12M18 6 6 18")],
  minimize: [p("M5 12h14")],
  maximize: [rect(5, 5, 14, 14, 2)],
  restore: [rect(4, 8, 12, 12, 1), p("M8 8V5a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-3")],
  trash: [p("M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6")],
  device: [rect(4, 5, 16, 11, 2), p("M2 19h20")],
  sync: [p("M20 11a8 8 0 0 0-14.5-4.5L4 8M4 4v4h4"), p("M4 13a8 8 0 0 0 14.5 4.5L20 16M20 20v-4h-4")],
  info: [circle(12, 12, 9), p("M12 11v5"), p("M12 8h.01")],
  open: [p("M7 17 17 7M9 7h8v8")],
};

/** The shapes of a named icon; an unknown name has none. */
export const iconShapes = (name: string): readonly Shape[] => (Object.hasOwn(ICONS, name) ? ICONS[name] : []);

// A reply drawn inside the real program's chat window: the fake daemon streams Markdown with code,
// display math and a link; the code is coloured, the math typeset (its module fetched on first
// need), and a click on the link hands it to the system's opener.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import { artifacts, chatWindow, clickAt, screenshot, xdotool } from "./desktop.mjs";

const LINK = "https://example.org/tides?from=vemlo";
// Short enough to fit the window unscrolled; the link's lines come right under the typeset square.
const REPLY = [
  "Here is the rule in code:",
  "",
  "```python",
  "def tide(height):",
  '    return "high" if height > 2 else "low"',
  "```",
  "",
  // Typeset, this is a solid 70 px square; left as text it is a line of thin characters.
  "$$\\rule{70px}{70px}$$",
  "",
  `[${Array(4).fill("Open the tide tables for this harbour and the next one along the coast").join("\n")}](${LINK})`,
].join("\n");

const SCENARIO = {
  account: { id: "did:key:z6MkReplyProcess", nickname: "ada" },
  server: { running: true },
  models: {
    list: [
      { id: "mid", model: "org/mid", label: "Qwen3 4B", default: true, current: true, total: 2_497_280_256, on_disk: 2_497_280_256,
        download: { state: "done", done: 2_497_280_256, total: 2_497_280_256 } },
    ],
  },
  agent: { tokenMs: 5, reply: REPLY, thinking: "" },
};

// The screenshot's pixels as 8-bit RGB rows.
function pixels(file) {
  const size = spawnSync("identify", ["-format", "%w %h", file], { encoding: "utf8" });
  const [width, height] = size.stdout.trim().split(" ").map(Number);
  const raw = spawnSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  assert.equal(raw.status, 0, String(raw.stderr));
  return { width, height, data: raw.stdout };
}

const near = (data, at, [r, g, b], fuzz = 24) =>
  Math.abs(data[at] - r) <= fuzz && Math.abs(data[at + 1] - g) <= fuzz && Math.abs(data[at + 2] - b) <= fuzz;

// Pixels of one colour anywhere in the picture.
function countColour({ data }, rgb) {
  let n = 0;
  for (let at = 0; at < data.length; at += 3) if (near(data, at, rgb)) n++;
  return n;
}

// Where some `side` x `side` square is all light (the typeset rule, never text): the x of a column
// inside it and the y of its lowest row, or null.
function lightSquare({ width, height, data }, side) {
  const light = (x, y) => {
    const at = (y * width + x) * 3;
    return data[at] > 150 && data[at + 1] > 150 && data[at + 2] > 150;
  };
  // Light runs per column, ending at each row: a square shows as `side` columns in a row whose
  // runs are each at least `side` long.
  const run = new Uint16Array(width);
  for (let y = 0; y < height; y++) {
    let wide = 0;
    for (let x = 0; x < width; x++) {
      run[x] = light(x, y) ? run[x] + 1 : 0;
      wide = run[x] >= side ? wide + 1 : 0;
      if (wide >= side) {
        let bottom = y;
        while (bottom + 1 < height && light(x, bottom + 1)) bottom++;
        return { x, bottom };
      }
    }
  }
  return null;
}

const hex = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));

test("a streamed reply with code, math and a link in the real window; the link reaches the opener", { timeout: 120000 }, async () => {
  const dir = workdir("reply");
  // The system's opener, standing in: it notes what it was asked to open.
  const bin = join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  const opened = join(dir, "opened.log");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  const scenario = join(dir, "scenario.json");
  writeFileSync(scenario, JSON.stringify(SCENARIO));
  const app = launch(dir, [], { FAKE_VEMLO_SCENARIO: scenario, PATH: `${bin}:${process.env.PATH}` });
  try {
    const shown = await until(chatWindow, { timeout: 30000, what: "the chat window" });
    const asked = (line) => app.requests().filter((r) => `${r.method} ${r.path}` === line).length;
    await until(() => asked("GET /v1/kestrun/session/list") >= 1 && app.output.includes("chat page call event:listen answered"), {
      timeout: 20000,
      what: "the chat page up",
    });
    await sleep(1500);
    xdotool("type", "--delay", 20, "When is the tide high?");
    xdotool("key", "Return");
    await until(() => asked("POST /v1/kestrun/session/chat") === 2, { timeout: 40000, what: "both sides of the exchange saved" });
    await sleep(1500); // the last frame drawn, the math typeset
    const shot = join(artifacts, "process-reply-markdown.png");
    screenshot(shot, { x: shown.x, y: shown.y, width: shown.width, height: shown.height });
    const picture = pixels(shot);
    assert.ok(countColour(picture, hex("#c3a6ff")) > 20, "the code's keywords are coloured");
    assert.ok(countColour(picture, hex("#b6e38f")) > 20, "the code's strings are coloured");
    const square = lightSquare(picture, 50);
    assert.ok(square, "the display math is typeset");
    assert.equal(existsSync(opened), false, "nothing was opened before the click");

    // The link's first line, under the square.
    await clickAt(shown.x + square.x, shown.y + square.bottom + 50);
    await until(() => existsSync(opened) && readFileSync(opened, "utf8").includes("\n"), { timeout: 10000, what: "the opener run" });
    assert.equal(readFileSync(opened, "utf8"), `${LINK}\n`);
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }
});

// The real program under Xvfb, in a sandbox with the fake daemon on port 1729.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import {
  TICK, cleanup, fakeBeside, launch, launchBeside, readRequests, sleep, until, workdir,
} from "./harness.mjs";

const line = (r) => `${r.method} ${r.path}`;

function ticks(requests) {
  // Split the log into ticks: each begins with "GET /".
  const out = [];
  for (const r of requests) {
    if (line(r) === "GET /") out.push([]);
    if (out.length) out.at(-1).push(r);
  }
  return out;
}

test("starts the daemon, the panel page round-trips a command, the loop ticks in order", { timeout: 60000 }, async () => {
  const dir = workdir("start");
  const app = launch(dir, ["--background"]);
  try {
    // The fake only listens when it was started as "vemlo daemon start".
    await until(() => app.output.includes("fake-vemlo: listening on http://127.0.0.1:1729"), { what: "the fake daemon" });
    await until(() => app.output.includes("panel page call daemon_health answered"), { what: "the panel page's call" });
    const listen = app.output.indexOf("panel page calls event:listen");
    const snapshot = app.output.indexOf("panel page calls daemon_health");
    assert.ok(listen >= 0 && snapshot > listen, "the page listens first, then asks for its snapshot");

    await until(() => ticks(app.requests()).filter((t) => t.length >= TICK.length).length >= 2, {
      timeout: 20000,
      what: "two full ticks",
    });
    const full = ticks(app.requests()).filter((t) => t.length >= TICK.length);
    for (const tick of full) {
      assert.deepEqual(tick.map(line).filter((l) => l !== "GET /v1/kestrun/session/list"), TICK);
    }
    // Health turning up refreshes the sessions list once.
    const lists = app.requests().filter((r) => r.path === "/v1/kestrun/session/list");
    assert.equal(lists.length, 1);
    const gap = full[1][0].t - full[0][0].t;
    assert.ok(gap >= 4900 && gap < 6500, `ticks ~5 s apart, saw ${gap} ms`);
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }
});

test("health turns down when the daemon stops, and up again when it returns", { timeout: 60000 }, async () => {
  const dir = workdir("down");
  const app = launch(dir, ["--background"]);
  let second;
  try {
    await until(() => app.requests().some((r) => r.path === "/remote-status"), { what: "a full tick" });
    process.kill(Number(readFileSync(join(dir, "fake.pid"), "utf8")), "SIGTERM");
    await sleep(6000);  // at least one tick finds nobody: health down, sessions unknown
    second = fakeBeside(app, "second.log");
    const log = join(dir, "second.log");
    await until(() => readRequests(log).some((r) => r.path === "/remote-status"), { timeout: 15000, what: "a tick" });
    const paths = readRequests(log).map(line);
    // Coming back up is a change of health: the sessions list is read again right after "/".
    assert.equal(paths[0], "GET /");
    assert.ok(paths.includes("GET /v1/kestrun/session/list"), paths.join("\n"));
  } finally {
    second?.child.kill("SIGKILL");
    await app.stop();
    cleanup(dir);
  }
});

test("the system's quit request shuts the daemon down, then the program exits 0", { timeout: 60000 }, async () => {
  const dir = workdir("quit");
  const app = launch(dir, ["--background"]);
  try {
    await until(() => app.requests().some((r) => r.path === "/remote-status"), { what: "a full tick" });
    app.signal("SIGTERM");
    const { code } = await app.exit;
    assert.equal(code, 0);
    const shutdown = app.requests().filter((r) => r.path === "/shutdown");
    assert.equal(shutdown.length, 1);
    assert.equal(shutdown[0].method, "POST");
    assert.equal(shutdown[0].contentType, "application/json");
    assert.equal(shutdown[0].body, "");
  } finally {
    await app.stop();
    cleanup(dir);
  }
});

test("a quit while the daemon hangs exits 5 s after the shutdown request", { timeout: 60000 }, async () => {
  const dir = workdir("hang");
  const scenario = join(dir, "scenario.json");
  const { writeFileSync } = await import("node:fs");
  writeFileSync(scenario, JSON.stringify({ paths: { "/shutdown": { hang: true } } }));
  const app = launch(dir, ["--background"], { FAKE_VEMLO_SCENARIO: scenario });
  try {
    await until(() => app.requests().some((r) => r.path === "/remote-status"), { what: "a full tick" });
    const asked = Date.now();
    app.signal("SIGTERM");
    const { code } = await app.exit;
    const took = Date.now() - asked;
    assert.equal(code, 0);
    assert.ok(took >= 4800 && took < 8000, `exited ${took} ms after the request`);
  } finally {
    await app.stop();
    cleanup(dir);
  }
});

test("a second launch hands over and exits 0; the first keeps running", { timeout: 60000 }, async () => {
  const dir = workdir("second");
  const app = launch(dir, ["--background"]);
  try {
    await until(() => app.output.includes("panel page calls daemon_health"), { what: "the first instance" });
    for (const args of [[], ["--background"], ["\xff", "x"]]) {
      const second = launchBeside(app, args);
      assert.equal(second.status, 0, second.stderr);
      assert.doesNotMatch(second.stderr, /panel page/);
    }
    await sleep(500);
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }
});

test("a daemon program that cannot start is reported and the program keeps running", { timeout: 60000 }, async () => {
  const dir = workdir("missing");
  const app = launch(dir, ["--background"], { VEMLO_BIN: "/nonexistent" });
  try {
    await until(() => app.output.includes("[daemon] "), { what: "the launcher's line" });
    assert.match(app.output, /^\[daemon\] Couldn't start Vemlo with \/nonexistent: No such file or directory$/m);
    await until(() => app.output.includes("panel page call daemon_health answered"), { what: "the panel page" });
    await sleep(2000);
    assert.ok(app.alive());
    app.signal("SIGTERM");
    const { code } = await app.exit;  // the shutdown request fails at once; the exit is 0 all the same
    assert.equal(code, 0);
  } finally {
    await app.stop();
    cleanup(dir);
  }
});

test("without a display the program says so and stops", { timeout: 30000 }, async () => {
  const dir = workdir("nodisplay");
  const app = launch(dir, ["--background"], { DISPLAY: "", VEMLO_BIN: "/nonexistent" });
  try {
    const { code } = await app.exit;
    assert.notEqual(code, 0);
    assert.match(app.output, /failed to start the Vemlo app: cannot open display/);
  } finally {
    await app.stop();
    cleanup(dir);
  }
});

// A process's environment as it was started, as a table.
function environmentOf(pid) {
  const table = {};
  for (const entry of readFileSync(`/proc/${pid}/environ`, "utf8").split("\0")) {
    const at = entry.indexOf("=");
    if (at > 0) table[entry.slice(0, at)] = entry.slice(at + 1);
  }
  return table;
}

// The pids of `pid`'s descendants named `comm`.
function descendants(pid, comm) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      parents.set(Number(entry), Number(stat.slice(close + 2).split(" ")[1]));
    } catch {}
  }
  const under = (p) => {
    for (let at = parents.get(p); at; at = parents.get(at)) if (at === pid) return true;
    return false;
  };
  return [...names].filter(([p, name]) => name === comm && under(p)).map(([p]) => p);
}

const NO_GL = ["GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"];
// Which of the two an environment holds, with their values.
const noGl = (environment) => Object.fromEntries(NO_GL.filter((n) => n in environment).map((n) => [n, environment[n]]));

test("drawing in software keeps GL out of the toolkit's start; the daemon inherits none of it", { timeout: 120000 }, async () => {
  const cases = [
    {
      what: "software",
      env: { VEMLO_DRAWING: "software" },
      web: { GDK_GL: "disable", WEBKIT_DISABLE_DMABUF_RENDERER: "1" },
      daemon: {},
      glx: false,
    },
    {
      what: "software, with the user's own setting",
      env: { VEMLO_DRAWING: "software", WEBKIT_DISABLE_DMABUF_RENDERER: "0" },
      web: { GDK_GL: "disable", WEBKIT_DISABLE_DMABUF_RENDERER: "0" },
      daemon: { WEBKIT_DISABLE_DMABUF_RENDERER: "0" },
      glx: false,
    },
    { what: "the GPU", env: { VEMLO_DRAWING: "gpu" }, web: {}, daemon: {} },
  ];
  for (const c of cases) {
    const dir = workdir("drawing");
    const app = launch(dir, ["--background"], c.env);
    try {
      await until(() => app.output.includes("panel page call daemon_health answered"), { what: `the panel page (${c.what})` });
      const web = descendants(app.pid, "WebKitWebProces");
      assert.ok(web.length > 0, `${c.what}: a web process`);
      for (const pid of web) assert.deepEqual(noGl(environmentOf(pid)), c.web, c.what);
      const daemon = Number(readFileSync(join(dir, "fake.pid"), "utf8"));
      assert.deepEqual(noGl(environmentOf(daemon)), c.daemon, c.what);
      // GTK lists GL visuals through Mesa's GLX at start-up unless told not to.
      if (c.glx === false) assert.doesNotMatch(readFileSync(`/proc/${app.pid}/maps`, "utf8"), /libGLX_mesa/, c.what);
    } finally {
      await app.stop();
      cleanup(dir);
    }
  }
});

// Where the kernel refuses the sandbox's user namespace, the whole-program tests fail and say why;
// they never skip. The refusal is real: the tests run as a user who is not root, nested as deep as
// the kernel allows user namespaces to go, so it refuses one more.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { root } from "./harness.mjs";

// Enters a new user namespace, as uid 1000 in it, until the kernel refuses one more; then runs "$@".
const NEST =
  'if unshare --map-user=1000 --map-group=1000 true 2>/dev/null; then exec unshare --map-user=1000 --map-group=1000 sh -c "$0" "$0" "$@"; fi; exec "$@"';

// Runs `command` where no user namespace can be made; `sysctl` files stand in for /proc/sys/user.
function refused(command, sysctl = null) {
  const folder = mkdtempSync(join(tmpdir(), "vemlo-refused-"));
  const mount = sysctl ? 'mount --bind "$1" /proc/sys/user || exit 97' : "true";
  for (const [name, value] of Object.entries(sysctl ?? {})) writeFileSync(join(folder, name), `${value}\n`);
  const env = { ...process.env, VEMLO_BUILD: folder };
  delete env.NODE_TEST_CONTEXT;  // the inner test run reports to us, not to our runner
  try {
    return spawnSync(
      "unshare",
      ["-r", "-m", "sh", "-c", `${mount}; shift; exec "$@"`, "sh", folder, "sh", "-c", NEST, NEST, ...command],
      { cwd: root, env, encoding: "utf8", timeout: 60000 },
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const setup = refused(["true"], { max_user_namespaces: 0 });
const skip =
  setup.status !== 0 &&
  `no user namespace to set the test up in (${(setup.stderr || setup.error?.message || "").trim()}); the suite's own tests show why`;

test("the suite fails with the reason, nothing passes and nothing is skipped", { skip, timeout: 120000 }, () => {
  const run = refused([process.execPath, "--test", "--test-concurrency=1", "tests/process/app.test.mjs"]);
  const output = run.stdout + run.stderr;
  assert.notEqual(run.status, 0, output);
  assert.match(output, /The whole-program tests cannot run: neither "unshare -n -m" nor "unshare -r -n -m" could set up their private network and \/tmp \(.+\); run them as root, or allow user namespaces for your user\./);
  assert.match(output, /^# pass 0$/m);
  assert.match(output, /^# skipped 0$/m);
  assert.match(output, /^# fail [1-9]/m);
});

test("the check the test command runs first names the kernel setting and how to change it", { skip, timeout: 60000 }, () => {
  const cases = [
    [{ max_user_namespaces: 0 }, 'this kernel refuses user namespaces (user.max_user_namespaces is 0); allow them with "sudo sysctl -w user.max_user_namespaces=10000", or run the tests as root.'],
    [{ max_user_namespaces: 15000 }, 'neither "unshare -n -m" nor "unshare -r -n -m" could set up'],
  ];
  for (const [sysctl, reason] of cases) {
    const run = refused([process.execPath, "tests/process/harness.mjs"], sysctl);
    assert.equal(run.status, 1, run.stderr);
    assert.ok(run.stderr.startsWith("The whole-program tests cannot run: "), run.stderr);
    assert.ok(run.stderr.includes(reason), run.stderr);
    assert.equal(run.stderr.trim().split("\n").length, 1, "one sentence");
  }
});

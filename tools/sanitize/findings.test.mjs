import assert from "node:assert/strict";
import test from "node:test";

import { findings } from "./findings.mjs";

const ROOT = "/src/vemlo/";

// A race inside WebKit's allocator: our code only created the thread.
const theirRace = `WARNING: ThreadSanitizer: data race (pid=26230)
  Write of size 8 at 0x7b540000ff00 by thread T17:
    #0 free ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:706 (libtsan.so.2+0x47e82)
    #1 pas_try_deallocate_slow_no_cache <null> (libjavascriptcoregtk-4.1.so.0+0x196dc28)

  Previous write of size 8 at 0x7b540000ff00 by main thread:
    [failed to restore the stack]

  Thread T17 'ReceiveQueue' (tid=26308, running) created by main thread at:
    #0 pthread_create ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)
    #1 platform::App::run() const /src/vemlo/platform/core/app.cpp:290 (test+0xf982a)

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libjavascriptcoregtk-4.1.so.0+0x196dc28) in pas_try_deallocate_slow_no_cache`;

// A race where one access is ours, past the interceptor's frame.
const ourRace = `WARNING: ThreadSanitizer: data race (pid=1)
  Read of size 1 at 0x7b18000170b4 by main thread:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:827 (libtsan.so.2+0x5dda6)
    #1 platform::gtk::GtkShell::build_window() /src/vemlo/platform/gtk/gtk_shell.cpp:310 (test+0x76838)

  Previous write of size 8 at 0x7b18000170b0 by thread T13:
    #0 g_strdup <null> (libglib-2.0.so.0+0x74c52)

SUMMARY: ThreadSanitizer: data race gtk_shell.cpp:310 in platform::gtk::GtkShell::build_window()`;

const leaks = `
Direct leak of 1032 byte(s) in 1 object(s) allocated from:
    #0 0x7f33d8cb78d5 in __interceptor_realloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:85
    #1 0x7f33d5936b24  (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x34b24)

Indirect leak of 16 byte(s) in 1 object(s) allocated from:
    #0 0x7f929aeb89cf in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x7f929414fdf6 in g_malloc (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5e2f1)
    #2 0x55d0 in platform::gtk::make_view() /src/vemlo/platform/gtk/webview.cpp:201

SUMMARY: AddressSanitizer: 1048 byte(s) leaked in 2 allocation(s).
`;

test("only reports that pass through our code are kept", () => {
  const cases = [
    { what: "a race inside WebKit", log: theirRace, kept: 0 },
    { what: "a race at our access", log: ourRace, kept: 1 },
    { what: "a race of theirs and one of ours", log: `${theirRace}\n${ourRace}`, kept: 1 },
    { what: "two leaks, one allocated through our code", log: leaks, kept: 1 },
    {
      what: "undefined behaviour",
      log: "/src/vemlo/support/json.cpp:12:5: runtime error: signed integer overflow",
      kept: 1,
    },
    { what: "an address error", log: "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x6", kept: 1 },
    { what: "nothing", log: "[  PASSED  ] 3 tests.", kept: 0 },
    { what: "our race in ctest's verbose output", log: ourRace.replace(/^/gm, "17: "), kept: 1 },
    { what: "our leak in ctest's verbose output", log: leaks.replace(/^/gm, "3: "), kept: 1 },
  ];
  for (const c of cases) {
    assert.equal(findings(c.log, ROOT).kept.length, c.kept, c.what);
  }
  const both = findings(`${theirRace}\n${ourRace}\n${leaks}`, ROOT);
  assert.deepEqual(both.counts, { errors: 0, leaks: 2, leaksOurs: 1, races: 2, racesOurs: 1 });
  assert.ok(both.kept.some((r) => /build_window/.test(r) && !/pas_try_deallocate/.test(r)), "our race, whole");
  assert.ok(both.kept.some((r) => /make_view/.test(r) && !/libdbus/.test(r)), "our leak, alone");
});

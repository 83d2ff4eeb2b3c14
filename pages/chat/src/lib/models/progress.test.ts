import { expect, test } from "vitest";
import { progressLine, type Fetching } from "./progress";

test("progressLine", () => {
  const rows: Array<[Fetching, number, string, string]> = [
    [{ state: "downloading", done: 1_000_000_000, total: 4_000_000_000, bytes_per_sec: 50_000_000 },
      25, "1.0 GB of 4.0 GB · 50 MB/s", "1 min 0 s left"],
    [{ state: "verifying", done: 4e9, total: 4e9, bytes_per_sec: 50e6 }, 100, "4.0 GB of 4.0 GB", "Checking…"],
    [{ state: "paused", done: 2e9, total: 4e9, bytes_per_sec: 50e6 }, 50, "2.0 GB of 4.0 GB", "Paused"],
    [{ state: "downloading", done: 0, total: 4e9 }, 0, "0 GB of 4.0 GB", ""],
    [{ state: "downloading", done: 5e9, total: 4e9, bytes_per_sec: 1e6 }, 100, "5.0 GB of 4.0 GB · 1 MB/s", "0 s left"],
    [{ state: "downloading", done: 1e9, total: 4e9, bytes_per_sec: -1e6 }, 25, "1.0 GB of 4.0 GB", ""],
    [{ state: "unpacking" }, 0, "0 GB of 0 GB", ""],
  ];
  for (const [download, percent, left, right] of rows) {
    expect(progressLine(download), JSON.stringify(download)).toEqual({ percent, left, right });
  }
});

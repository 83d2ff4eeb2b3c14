import { describe, expect, test } from "vitest";
import { MAX_VERSION_BODY, readVersion, versionOf } from "./version";

describe("versionOf", () => {
  const cases: Array<[string, string, string]> = [
    ["three numbers and a line break", "1.4.0\n", "1.4.0"],
    ["blanks around", "  0.9.12 \r\n", "0.9.12"],
    ["a pre-release suffix", "2.0.0-rc.1", "2.0.0-rc.1"],
    ["a build suffix", "1.2.3+abc.7", "1.2.3+abc.7"],
    ["a leading letter", "v1.2.3", ""],
    ["two numbers", "1.2", ""],
    ["empty", "", ""],
    ["only blanks", " \n", ""],
    ["a blank inside", "1.2.3 beta", ""],
    ["a second line", "1.2.3\nextra", ""],
    ["an HTML page", "<html>1.2.3</html>", ""],
    ["numbers that are not ASCII digits", "١.٢.٣", ""],
  ];
  test.each(cases)("%s", (_name, text, want) => {
    expect(versionOf(text)).toBe(want);
  });
});

describe("readVersion", () => {
  const answer = (body: string, status = 200) => async () => new Response(body, { status });

  test("asks the daemon's root", async () => {
    const asked: string[] = [];
    const fetcher = async (input: RequestInfo | URL) => {
      asked.push(String(input));
      return new Response("1.0.0\n");
    };
    expect(await readVersion("http://127.0.0.1:1729", fetcher as typeof fetch)).toBe("1.0.0");
    expect(asked).toEqual(["http://127.0.0.1:1729/"]);
  });

  const failures: Array<[string, () => Promise<Response>]> = [
    ["an error status with a version body", answer("1.0.0", 500)],
    ["a not-found page", answer("not found", 404)],
    ["a refused connection", async () => Promise.reject(new TypeError("fetch failed"))],
    ["a body too long to be a version", answer("1.0.0" + " ".repeat(MAX_VERSION_BODY))],
  ];
  test.each(failures)("%s reads as no version", async (_name, fetcher) => {
    expect(await readVersion("http://d", fetcher as typeof fetch)).toBe("");
  });
});

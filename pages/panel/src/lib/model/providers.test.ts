import { describe, expect, test } from "vitest";
import { markOf, providerMarks, providerOf } from "./providers";

describe("providerOf", () => {
  const cases: Array<[string, string]> = [
    ["gemma-3-4b-it", "google"],
    ["Gemini-Nano", "google"],
    ["gpt-oss-20b", "openai"],
    ["o1-mini", "openai"],
    ["O3", "openai"],
    ["o4-mini", "openai"],
    ["Qwen3-4B", "alibaba"],
    ["QwQ-32B", "alibaba"],
    ["llama3.2", "meta"],
    ["CodeLlama-7b", "meta"],
    ["Mistral-7B", "mistral"],
    ["mixtral-8x7b", "mistral"],
    ["Magistral-Small", "mistral"],
    ["devstral", "mistral"],
    ["Codestral-22B", "mistral"],
    ["DeepSeek-R1", "deepseek"],
    ["Kimi-K2", "moonshotai"],
    ["SmolLM2-135M", "huggingface"],
    ["hf-tiny", "huggingface"],
    ["Nemotron-Mini", "nvidia"],
    ["nvidia-llama", "nvidia"],
    ["GLM-4.5", "zai"],
    ["MiniMax-M1", "minimax"],
    // the start of the name only, and no loose prefixes
    ["tiny-llama", "generic"],
    ["qwerty", "generic"],
    ["o2-model", "generic"],
    ["phi-4", "generic"],
    ["", "generic"],
  ];
  test.each(cases)("%j", (name, provider) => {
    expect(providerOf(name)).toBe(provider);
  });
});

describe("the marks", () => {
  const MAKERS = [
    "alibaba", "deepseek", "google", "huggingface", "meta", "minimax",
    "mistral", "moonshotai", "nvidia", "openai", "zai",
  ];

  test("the script holds one mark per maker and the neutral one, keyed by file name", () => {
    expect(Object.keys(providerMarks).sort()).toEqual([...MAKERS, "generic"].sort());
  });

  test("an id without a mark draws the neutral one", () => {
    expect(markOf("meta")).toBe(providerMarks.meta);
    for (const id of ["generic", "acme", "", "constructor", "__proto__"]) {
      expect(markOf(id)).toBe(providerMarks.generic);
    }
  });

  // The drawing rules the panel's box relies on: one colour, taken from the box.
  test.each(MAKERS)("%s is one filled path in a 40 by 40 box", (id) => {
    const markup = providerMarks[id];
    expect(markup).toMatch(/^<svg [^>]*viewBox="0 0 40 40"/);
    expect(markup.match(/<path /g)).toHaveLength(1);
    expect(markup).toContain('fill="currentColor"');
    expect(markup).not.toMatch(/stroke|<(?:script|style|image|use|foreignObject)/i);
  });

  test("generic is three stroked paths in a 24 by 24 box", () => {
    const markup = providerMarks.generic;
    expect(markup).toMatch(/^<svg [^>]*viewBox="0 0 24 24"/);
    expect(markup.match(/<path /g)).toHaveLength(3);
    const stroke = ['stroke="currentColor"', 'stroke-width="1.5"', 'stroke-linecap="round"', 'stroke-linejoin="round"'];
    for (const attribute of ['fill="none"', ...stroke]) expect(markup).toContain(attribute);
  });
});

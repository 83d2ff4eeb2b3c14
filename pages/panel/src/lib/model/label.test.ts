import { describe, expect, test } from "vitest";
import { contextLabel, ModelLabel, quantLabel, type ModelLabelFields } from "./label";

describe("ModelLabel", () => {
  const cases: Array<[string, ModelLabelFields]> = [
    // name:tag, the quantisation in the tag
    ["llama3.2:3b-instruct-q4_K_M", { name: "llama3.2", provider: "meta", quant: "Q4", format: null }],
    // owner folder, format ending, quantisation tag
    ["org/Qwen3-4B-GGUF:Q4_K_M", { name: "Qwen3-4B", provider: "alibaba", quant: "Q4", format: "GGUF" }],
    ["gemma-3-4b-it-q8_0", { name: "gemma-3-4b-it", provider: "google", quant: "Q8", format: null }],
    // neither ending stands at the end: the whole text stays the name
    ["Qwen3-8B-MLX-4bit", { name: "Qwen3-8B-MLX-4bit", provider: "alibaba", quant: null, format: "MLX" }],
    // "_" is a word character: the suffix goes, but no whole word names a quantisation
    ["model_q4_k_m", { name: "model", provider: "generic", quant: null, format: null }],
    ["phi-4-bf16", { name: "phi-4-bf16", provider: "generic", quant: "BF16", format: null }],
    // the rest after a second ":" is ignored
    ["a:b:c", { name: "a", provider: "generic", quant: null, format: null }],
    ["x/mistral-7b:q5_1:f16", { name: "mistral-7b", provider: "mistral", quant: "Q5", format: null }],
    // the format is read from the last segment only
    ["gguf-models/llama-3-8b", { name: "llama-3-8b", provider: "meta", quant: null, format: null }],
    [
      "mlx-community/Llama-3.2-1B-Instruct-4bit",
      { name: "Llama-3.2-1B-Instruct-4bit", provider: "meta", quant: null, format: null },
    ],
    // the format ending goes first, then the quantisation before it
    ["TinyLlama-1.1B-Q4_0.gguf", { name: "TinyLlama-1.1B", provider: "generic", quant: "Q4", format: "GGUF" }],
    ["Mixtral-8x7B_mlx", { name: "Mixtral-8x7B", provider: "mistral", quant: null, format: "MLX" }],
    // an empty tag is still a tag: it names no quantisation, and the base is not read for one
    ["gemma-3-4b-it-q8_0:", { name: "gemma-3-4b-it", provider: "google", quant: null, format: null }],
    ["", { name: "", provider: "generic", quant: null, format: null }],
  ];
  test.each(cases)("%j", (id, label) => {
    expect(ModelLabel(id)).toEqual(label);
  });
});

describe("quantLabel", () => {
  const cases: Array<[string, string | null]> = [
    ["Q4_K_M", "Q4"],
    ["q8_0", "Q8"],
    ["3b-instruct-q4_K_M", "Q4"],
    ["model.Q6_K.gguf", "Q6"],
    ["q12", "Q12"],
    // not whole words
    ["model_q4_k_m", null],
    ["aq4", null],
    ["q4x", null],
    ["q4_", null],
    ["qwen3", null],
    // float formats, as whole words only
    ["phi-4-BF16", "BF16"],
    ["x-f16", "F16"],
    ["x.F32", "F32"],
    ["xbf16", null],
    ["f16x", null],
    // a "q" word wins over a float word
    ["f16-q5_1", "Q5"],
    ["", null],
  ];
  test.each(cases)("%j", (text, label) => {
    expect(quantLabel(text)).toBe(label);
  });
});

describe("contextLabel", () => {
  const cases: Array<[number, string]> = [
    [0, "0"],
    [1023, "1023"],
    [1024, "1K"],
    [1535, "1K"],
    [1536, "2K"],
    [2560, "3K"],
    [4096, "4K"],
    [131072, "128K"],
  ];
  test.each(cases)("%d", (n, label) => {
    expect(contextLabel(n)).toBe(label);
  });
});

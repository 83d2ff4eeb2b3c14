// What the panel makes of a model id: "org/Qwen3-4B-GGUF:Q4_K_M" is Qwen3-4B by alibaba, Q4, GGUF.
// Ids come in many shapes (Hugging Face repos, Ollama-style name:tag, bare file names), so each
// rule is a cheap guess that falls back to showing the text as it is.
import { providerOf } from "./providers";

export interface ModelLabelFields {
  /** The shown name. */
  name: string;
  /** A maker id of the marks; "generic" when no maker is recognised. */
  provider: string;
  quant: string | null;
  format: "GGUF" | "MLX" | null;
}

// "q", digits, then groups like "_K_M"; a whole word only, so "model_q4_k_m" has none ("_" is a
// word character). The flag is plain i (no u): word characters and digits stay ASCII.
const QUANT_WORD = /\bq(\d+)(?:_[a-z0-9]+)*\b/i;
const FLOAT_WORD = /\b(bf16|f16|f32)\b/i;
const FORMAT_END = /[-_.]?(?:gguf|mlx)$/i;
const QUANT_END = /[-_.]?q\d+(?:_[a-z0-9]+)*$/i;

/** The quantisation a text names: "Q" and its digits, BF16, F16 or F32; else null. */
export function quantLabel(text: string): string | null {
  const quant = QUANT_WORD.exec(text);
  if (quant) return `Q${quant[1]}`;
  const float = FLOAT_WORD.exec(text);
  return float ? float[1].toUpperCase() : null;
}

/** A context length as shown: whole "K" of 1024 from 1024 up (halves round up), else the digits. */
export function contextLabel(n: number): string {
  return n >= 1024 ? `${Math.round(n / 1024)}K` : String(n);
}

export function ModelLabel(id: string): ModelLabelFields {
  const lastSegment = id.slice(id.lastIndexOf("/") + 1);
  const [base, tag] = lastSegment.split(":");
  const lower = lastSegment.toLowerCase();
  const format = lower.includes("gguf") ? "GGUF" : lower.includes("mlx") ? "MLX" : null;
  return {
    name: base.replace(FORMAT_END, "").replace(QUANT_END, ""),
    provider: providerOf(base),
    // An empty tag ("name:") is still a tag: it names no quantisation, and the base is not asked.
    quant: quantLabel(tag ?? base),
    format,
  };
}

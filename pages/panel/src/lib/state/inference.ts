// The model server as the native side mirrors it ("inference://state" / `inference_state`).
import { Mirror } from "@vemlo/shared/mirror";
import { fields, flag, number, oneOf, text } from "@vemlo/shared/shape";

/** The model server's runtime settings; a member the daemon did not give is null. */
export interface LlamaSettings {
  contextLength: number | null;
  gpuLayers: number | null;
  offloadKqv: boolean | null;
  batchSize: number | null;
  mtp: boolean | null;
  nCpuMoe: number | null;
  flashAttn: boolean | null;
  loadMode: string | null;
}

export interface InferenceRecord {
  power: "unknown" | "off" | "starting" | "on";
  /** The configured model's id, as the daemon names it. */
  model: string | null;
  llama: LlamaSettings | null;
}

/** The settings as the page can show them: a member of the wrong type is missing (null). */
function readLlama(raw: unknown): LlamaSettings | null {
  const llama = fields(raw);
  if (!llama) return null;
  return {
    contextLength: number(llama.contextLength),
    gpuLayers: number(llama.gpuLayers),
    offloadKqv: flag(llama.offloadKqv),
    batchSize: number(llama.batchSize),
    mtp: flag(llama.mtp),
    nCpuMoe: number(llama.nCpuMoe),
    flashAttn: flag(llama.flashAttn),
    loadMode: text(llama.loadMode),
  };
}

/** The record as the page can show it; null for one without a known power. */
export function readInference(raw: unknown): InferenceRecord | null {
  const record = fields(raw);
  const power = oneOf(record?.power, ["unknown", "off", "starting", "on"] as const);
  if (!power) return null;
  return { power, model: text(record?.model) || null, llama: readLlama(record?.llama) };
}

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const inferenceState = new Mirror<InferenceRecord>("inference://state", "inference_state", {
  power: "unknown",
  model: null,
  llama: null,
}, readInference);

// The model server as the native side mirrors it ("inference://state" / `inference_state`).
import { Mirror } from "@vemlo/shared/mirror";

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

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const inferenceState = new Mirror<InferenceRecord>("inference://state", "inference_state", {
  power: "unknown",
  model: null,
  llama: null,
});

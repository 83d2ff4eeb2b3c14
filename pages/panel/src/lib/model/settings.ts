// The model server's runtime settings as the model view lists them.
import type { LlamaSettings } from "../state/inference";

export interface Setting {
  key: string;
  value: string;
}

const onOff = (flag: boolean) => (flag ? "on" : "off");

// In the order shown; numbers in plain digits, not shortened like the main view's context line.
const SHOWN: ReadonlyArray<readonly [keyof LlamaSettings, string, (value: never) => string]> = [
  ["contextLength", "Context window", String],
  ["batchSize", "Batch size", String],
  ["gpuLayers", "GPU layers", String],
  ["nCpuMoe", "Expert layers on CPU", String],
  ["flashAttn", "Flash attention", onOff],
  ["offloadKqv", "KQV offload", onOff],
  ["mtp", "Multi-token prediction", onOff],
  ["loadMode", "Load mode", String],
];

/** One entry per setting the daemon gave; none without settings. */
export function runtimeSettings(llama: LlamaSettings | null): Setting[] {
  if (!llama) return [];
  return SHOWN.flatMap(([member, key, show]) => {
    const value = llama[member];
    return value === null || value === undefined ? [] : [{ key, value: show(value as never) }];
  });
}

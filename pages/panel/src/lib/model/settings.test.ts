import { expect, test } from "vitest";
import type { LlamaSettings } from "../state/inference";
import { runtimeSettings } from "./settings";

const NONE: LlamaSettings = {
  contextLength: null,
  gpuLayers: null,
  offloadKqv: null,
  batchSize: null,
  mtp: null,
  nCpuMoe: null,
  flashAttn: null,
  loadMode: null,
};

test("every setting given, in the shown order, whatever the record's member order", () => {
  // Members in the order the native side writes them.
  const all: LlamaSettings = {
    contextLength: 131072,
    gpuLayers: -1,
    offloadKqv: false,
    batchSize: 512,
    mtp: true,
    nCpuMoe: 0,
    flashAttn: true,
    loadMode: "mmap <b>",
  };
  expect(runtimeSettings(all)).toEqual([
    { key: "Context window", value: "131072" },
    { key: "Batch size", value: "512" },
    { key: "GPU layers", value: "-1" },
    { key: "Expert layers on CPU", value: "0" },
    { key: "Flash attention", value: "on" },
    { key: "KQV offload", value: "off" },
    { key: "Multi-token prediction", value: "on" },
    { key: "Load mode", value: "mmap <b>" },
  ]);
});

test("only the settings given; none without a settings record", () => {
  expect(runtimeSettings({ ...NONE, flashAttn: false, loadMode: "" })).toEqual([
    { key: "Flash attention", value: "off" },
    { key: "Load mode", value: "" },
  ]);
  expect(runtimeSettings(NONE)).toEqual([]);
  expect(runtimeSettings(null)).toEqual([]);
});

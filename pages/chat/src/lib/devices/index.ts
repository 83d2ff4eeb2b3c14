// The page's one device store.
import { daemon } from "$lib/app/daemon/client";
import { sessions } from "$lib/chat";
import { DeviceStore } from "./devices.svelte";

export * from "./names";
export * from "./devices.svelte";
export { accountInfo } from "@vemlo/shared/account-info";

export const devices = new DeviceStore(daemon, sessions);

// The panel's door to the native side: the shared bridge, as far as this page uses it.
export { OUTSIDE, invoke, listen, subscribe, type Stop } from "@vemlo/shared/bridge";
export { onFocusChanged } from "@vemlo/shared/window";

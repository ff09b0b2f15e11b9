export { bridge, holdSubscription } from "./bridge";
export type { Bridge } from "./bridge";
export { OUTSIDE_SHELL_MESSAGE, SHELL_NAME } from "./shell";
export * from "./helpers";
export type * from "./records";

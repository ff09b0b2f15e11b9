// What the detail uses of the transcript and report modules, in one place.
export * from "./partsStub";

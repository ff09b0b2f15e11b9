// React's scheduler runs its work in tasks of its own: through setImmediate where there is one, a
// MessageChannel otherwise. In the real window a MessageChannel message takes 1-13 ms to arrive,
// where a window's message to itself takes well under one; a keystroke's deferred list waited that
// long, often behind a whole frame. So the page gives it a setImmediate over window messages.
const TAG = "brindle-task-hop";
const queue: (() => void)[] = [];
const scope = globalThis as { setImmediate?: unknown };
if (typeof window !== "undefined" && scope.setImmediate === undefined) {
  window.addEventListener(
    "message",
    (event) => {
      if (event.source !== window || event.data !== TAG) return;
      event.stopImmediatePropagation();
      queue.shift()?.();
    },
    true,
  );
  scope.setImmediate = (run: () => void) => {
    queue.push(run);
    window.postMessage(TAG, "*");
  };
}

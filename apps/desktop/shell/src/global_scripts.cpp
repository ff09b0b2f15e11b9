// The scripts that give the page the shell's global object. They are fixed texts: the one value
// put into them is the media server's base address, written as a JSON string literal.
#include <nlohmann/json.hpp>

#include "brindle/shell/app_context.hpp"

namespace brindle::app {

namespace {

constexpr std::string_view kGlobalObject = R"JS(((MEDIA_BASE) => {
  if (window.__BRINDLE__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.brindle) return;
  const channel = handlers.brindle;
  const downloads = handlers.brindleDownload;
  const DROPPED = "the native side dropped the call";
  const BAD = "invalid page message: expected {name: string, args: object}";

  function invoke(name, args) {
    if (args === undefined) args = {};
    if (typeof name !== "string" || args === null || typeof args !== "object" || Array.isArray(args))
      return Promise.reject(BAD);
    let sent;
    try { sent = channel.postMessage({ name, args }); } catch (e) { return Promise.reject(BAD); }
    return sent.then((r) => {
      if (typeof r !== "string" || r.length === 0) throw DROPPED;
      if (r[0] === "o") return JSON.parse(r.slice(1));
      throw r.slice(1);
    }, () => { throw DROPPED; });
  }

  const SAFE = /[A-Za-z0-9\-._~\/]/;
  function convertFileSrc(path) {
    if (!MEDIA_BASE) throw new Error("the media server is not running");
    let out = "";
    for (const b of new TextEncoder().encode(String(path))) {
      const c = String.fromCharCode(b);
      out += SAFE.test(c) ? c : "%" + b.toString(16).toUpperCase().padStart(2, "0");
    }
    return MEDIA_BASE + out.replace(/^\/+/, "");
  }

  const listeners = new Map();
  function deliver(event, payloadText) {
    let payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      try { l.handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, "__BRINDLE_DELIVER__", { value: deliver });

  async function unlisten(event, id) {
    if (!listeners.delete(id)) return;
    await invoke("plugin:event|unlisten", { event, eventId: id });
  }
  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen: the handler must be a function";
    const id = await invoke("plugin:event|listen", { event });
    listeners.set(id, { event, handler });
    return () => { unlisten(event, id); };
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
  }

  // Download names: WebKit suggests its own for blob addresses, so the shell is told the page's.
  function noteDownload(a) {
    if (!downloads || !a || !a.hasAttribute || !a.hasAttribute("download")) return;
    try { downloads.postMessage({ url: String(a.href), name: a.getAttribute("download") || "" }); } catch (e) {}
  }
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () { noteDownload(this); return click.apply(this, arguments); };
  window.addEventListener("click", (e) => {
    const t = e.target;
    const a = t && t.closest ? t.closest("a[download]") : null;
    if (a && a.isConnected) noteDownload(a);
  }, true);

  const shell = {
    core: Object.freeze({ invoke, convertFileSrc }),
    event: Object.freeze({ listen, unlisten, emit }),
  };
  Object.defineProperty(window, "__BRINDLE__", { value: shell, enumerable: true });
})
)JS";

// Must run after the global object script, since it does nothing when window.__BRINDLE__ is
// absent; an updater that is already there is left alone. Each method forwards to a plugin:updater
// command, with an empty object in place of missing arguments.
constexpr std::string_view kUpdater = R"JS((() => {
  const shell = window.__BRINDLE__;
  if (!shell || shell.updater) return;
  const call = (cmd) => (args) => shell.core.invoke("plugin:updater|" + cmd, args || {});
  shell.updater = Object.freeze({
    check: call("check"), download: call("download"), install: call("install"),
    downloadAndInstall: call("download_and_install"),
  });
})();
)JS";

}  // namespace

// The fixed text is a function expression in parentheses, and the call to it is appended here. An
// empty base is passed as null, which makes convertFileSrc throw instead of building an address; a
// base of x is passed as "x", with JSON escaping so that a quote or backslash cannot end the
// literal early.
std::string global_object_script(std::string_view media_base) {
  std::string base = media_base.empty() ? "null" : nlohmann::json(std::string(media_base)).dump();
  return std::string(kGlobalObject) + "(" + base + ");\n";
}

std::string updater_script() { return std::string(kUpdater); }

}  // namespace brindle::app

// The page channel on WebKit: calls with their one reply through a script message handler with
// reply, events through an asynchronous function call with the name and JSON text as arguments.
#include <nlohmann/json.hpp>

#include <atomic>

#include "brindle/log.hpp"
#include "brindle/shell/builtin_commands.hpp"
#include "shell_internals.hpp"

namespace brindle::app {

namespace {

// Set once the window is gone: an answer arriving later (a body finishing while the program exits
// or restarts) must not touch the page, and releasing its script context then would tear the
// script engine down after its page, so its references are left to the ending process.
std::atomic<bool> g_page_gone{false};

// The reply object of WebKit is used on the main thread only; answers from other threads are
// carried there.
class WebReply final : public ReplySink {
 public:
  // Takes its own references, because the reply and context must outlive the signal call that
  // brought them. The destructor hands these two references on to be released.
  WebReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  // Runs when the last handle to the call goes. If no answer was given, the page gets an error
  // instead of waiting forever; otherwise the empty text only releases. The member references move
  // into the Answer without a new ref, so each is given up once.
  ~WebReply() override {
    Answer* a = new Answer{reply_, ctx_, answered_.exchange(true) ? std::string() : "e" + std::string(kDroppedCallText)};
    post(a);
  }
  // The atomic exchange lets the first answer win, even when two threads answer at once; a later
  // one is dropped silently. resolve("null") sends "onull", while reject("x") sends "ex", so the
  // first letter tells the page which it got.
  void resolve(std::string result_json) override {
    if (answered_.exchange(true)) return;
    // Tagged in its own buffer: no second string is made for a large answer.
    result_json.insert(result_json.begin(), 'o');
    // The Answer gets a second pair of references, since the sink still holds the first pair for
    // its destructor.
    post(new Answer{webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(ctx_)), std::move(result_json)});
  }
  void reject(std::string error_text) override {
    if (answered_.exchange(true)) return;
    error_text.insert(error_text.begin(), 'e');
    post(new Answer{webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(ctx_)), std::move(error_text)});
  }

 private:
  // A held reference; `tagged` empty only releases it.
  struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    std::string tagged;
  };
  // Takes ownership of the Answer and queues it on the main loop, which any thread may do. It runs
  // at default priority, ahead of ordinary idle work.
  static void post(Answer* a) {
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
      auto* a = static_cast<Answer*>(p);
      // Tested when the callback runs and not when it is queued, as the page can go in between.
      if (g_page_gone.load()) {
        delete a;
        return G_SOURCE_REMOVE;
      }
      if (!a->tagged.empty()) {
        // The bytes borrow the string's buffer without a copy, so the Answer must not be deleted
        // before they are released.
        GBytes* bytes = g_bytes_new_static(a->tagged.data(), a->tagged.size());
        JSCValue* v = jsc_value_new_string_from_bytes(a->ctx, bytes);
        webkit_script_message_reply_return_value(a->reply, v);
        g_object_unref(v);
        g_bytes_unref(bytes);
      }
      webkit_script_message_reply_unref(a->reply);
      g_object_unref(a->ctx);
      delete a;
      return G_SOURCE_REMOVE;
    }, a, nullptr);
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::atomic<bool> answered_{false};
};

// Gives nothing for an absent property or one of another type: a number 5 is not turned into "5".
std::optional<std::string> string_property(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

void answer_event_builtin(Shell& shell, const PageRequest& req) {
  auto& in = shell.internals();
  // Parsing without exceptions: malformed text gives a discarded value, which is no object, so the
  // call is rejected below as a missing argument.
  nlohmann::json args = nlohmann::json::parse(req.args_json, nullptr, false);
  auto event_name = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto missing = [&](const char* key) {
    req.reply->reject("invalid args `" + std::string(key) + "` for command `" + req.name.substr(req.name.find('|') + 1) +
                      "`: expected a string");
  };
  // Keeps the part after the first '|': "a|listen" gives "listen". Without a '|', npos + 1 wraps
  // to 0 and the whole name is kept.
  std::string cmd = req.name.substr(req.name.find('|') + 1);
  if (cmd == "listen") {
    if (!event_name("event")) return missing("event");
    // The numbers start at 1. Only the number is handed out here; the event name is checked but
    // not recorded, since events are sent to the page whoever listens.
    req.reply->resolve(std::to_string(in.next_listener.fetch_add(1)));
  } else if (cmd == "unlisten") {
    if (!event_name("event")) return missing("event");
    req.reply->resolve("null");
  } else {  // emit, emit_to: to the page's own listeners
    auto ev = event_name("event");
    if (!ev) return missing("event");
    // An absent payload is delivered as JSON null. Reading args is sound here because a found
    // event name proves it is an object.
    nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json();
    (void)shell.emit(*ev, payload.dump());
    req.reply->resolve("null");
  }
}

// Answers the built-in commands here and passes the others to the program's handler.
void dispatch(Shell& shell, PageRequest req) {
  switch (classify_builtin(req.name)) {
    case BuiltinKind::Event:
      return answer_event_builtin(shell, req);
    case BuiltinKind::Unavailable:
      return req.reply->reject(std::string(kNotAvailableText));
    case BuiltinKind::NotAllowed:
      return req.reply->reject(not_allowed_text(req.name));
    case BuiltinKind::NotBuiltin:
      break;
  }
  // Copied before req is moved into the handler, because the not-found answer needs both
  // afterwards.
  ReplyHandle reply = req.reply;
  std::string name = req.name;
  bool known = false;
  if (shell.hooks().invoke_handler) {
    try {
      // A true result means the handler has taken over the duty to answer. Without a handler known
      // stays false and the call is rejected as not found.
      known = shell.hooks().invoke_handler(shell, std::move(req));
    } catch (const std::exception& e) {
      panic_exit(e.what());
    }
  }
  if (!known) reply->reject(command_not_found_text(name));
}

// Checks the message, turns its arguments into JSON text and dispatches or holds the call. Each
// path returns TRUE, which tells WebKit that the reply is dealt with here, now or later.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  auto sink = std::make_shared<WebReply>(reply, jsc_value_get_context(message));
  std::optional<std::string> name;
  JSCValue* args = nullptr;
  if (jsc_value_is_object(message) && !jsc_value_is_array(message)) {
    name = string_property(message, "name");
    args = jsc_value_object_get_property(message, "args");
  }
  // Arrays and functions count as objects in the script engine, so they are ruled out by name: {}
  // passes, [] does not.
  bool args_ok = args && jsc_value_is_object(args) && !jsc_value_is_array(args) && !jsc_value_is_function(args);
  if (!name || !args_ok) {
    if (args) g_object_unref(args);
    sink->reject(std::string(kBadMessageText));
    return TRUE;
  }
  char* json = jsc_value_to_json(args, 0);
  g_object_unref(args);
  // Null comes back when the object has no JSON form, for instance when it contains itself.
  if (!json) {
    sink->reject(std::string(kBadMessageText));
    return TRUE;
  }
  PageRequest req{std::move(*name), json, sink};
  g_free(json);
  auto& in = shell.internals();
  // The main loop can turn during setup, before the state that commands need exists. The call
  // waits in arrival order for release_held_calls; setup_app's delay loop also ends once this list
  // is not empty.
  if (!in.setup_done) {
    shell.mark("call-held:" + req.name);
    in.held_calls.push_back(std::move(req));
    return TRUE;
  }
  dispatch(shell, std::move(req));
  return TRUE;
}

// Remembers the page's file name for a download address. A later message for the same address
// replaces the name, and a malformed one is ignored without an answer.
void on_download_name(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& in = static_cast<Shell*>(data)->internals();
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(v)) return;
  auto url = string_property(v, "url");
  auto name = string_property(v, "name");
  if (url && name) in.download_names[*url] = *name;
}

// Empties the whole queue in one turn, then removes itself; emit schedules the next run. Events
// drained while there is no web view are lost.
gboolean pump_events(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  for (auto& e : shell.internals().events.drain()) {
    if (!shell.web_view()) continue;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(e.name.c_str()));
    g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(e.payload_json.c_str()));
    // Passing name and payload as arguments means quotes in them need no escaping. The payload
    // arrives as JSON text, not as an object, and the event vanishes if the page has not yet
    // installed its deliver function.
    webkit_web_view_call_async_javascript_function(
        shell.web_view(), "if (window.__BRINDLE_DELIVER__) window.__BRINDLE_DELIVER__(name, payload);", -1,
        g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// Both handlers keep a bare pointer to the shell, so it must outlive their connections. The part
// after "::" in each signal must match the registered name.
void connect_page_channel(Shell& shell, WebKitUserContentManager* ucm) {
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "brindle", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::brindle", G_CALLBACK(on_call), &shell);
  webkit_user_content_manager_register_script_message_handler(ucm, "brindleDownload");
  g_signal_connect(ucm, "script-message-received::brindleDownload", G_CALLBACK(on_download_name), &shell);
}

void stop_page_answers() { g_page_gone.store(true); }

void release_held_calls(Shell& shell) {
  // The list is moved out first, so a call held anew during the loop cannot disturb the iteration.
  auto held = std::move(shell.internals().held_calls);
  for (auto& req : held) dispatch(shell, std::move(req));
}

// Success means queued, not delivered. The pump is scheduled only when push returns true, and one
// run drains whatever has gathered by then.
Status Shell::emit(std::string_view event, std::string payload_json) {
  if (in_->events.push(std::string(event), std::move(payload_json)))
    g_idle_add_full(G_PRIORITY_DEFAULT, pump_events, this, nullptr);
  return {};
}

}  // namespace brindle::app

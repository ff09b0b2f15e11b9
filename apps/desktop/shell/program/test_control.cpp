/*
 * Reads JSON requests line by line from standard input on the main loop and writes each answer as
 * one JSON line to standard output, with the request's id copied into it. Evaluations and
 * snapshots finish later in callbacks, so answers can come in another order than the requests and
 * the id is what pairs them. Marks are written out as they happen and also kept in a list, which a
 * marks request returns whole.
 */
#include "test_control.hpp"

#include <cairo.h>
#include <gio/gunixinputstream.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace brindle::app::testhost {

namespace {

using nlohmann::json;

// Marks arrive from worker threads too, while the main loop reads the list to answer a request.
std::mutex marks_mu;
json marks = json::array();

std::int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Carries a request over to its callback: handle allocates it, and the done callback deletes it on
// success and failure alike.
struct Pending {
  Shell* shell;
  json id;
  std::string path;
};

void answer(const json& id, const char* key, json value) { write_line(json{{"id", id}, {key, std::move(value)}}.dump()); }

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!v) {
    answer(p->id, "error", error ? error->message : "evaluation failed");
    if (error) g_error_free(error);
  } else {
    // An undefined result has no JSON form, so the text stays null and the answer's value is null.
    char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
    json value = text ? json::parse(text, nullptr, false) : json();
    if (value.is_discarded()) value = json();
    answer(p->id, "value", value);
    g_free(text);
    g_object_unref(v);
  }
  delete p;
}

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!s) {
    answer(p->id, "error", error ? error->message : "snapshot failed");
    if (error) g_error_free(error);
  } else {
    cairo_status_t st = cairo_surface_write_to_png(s, p->path.c_str());
    cairo_surface_destroy(s);
    if (st == CAIRO_STATUS_SUCCESS) answer(p->id, "value", true);
    else answer(p->id, "error", cairo_status_to_string(st));
  }
  delete p;
}

void handle(Shell& shell, const std::string& line) {
  // Parsing without exceptions gives a discarded value for bad text; that is no object, so the
  // error goes out without an id.
  json req = json::parse(line, nullptr, false);
  if (!req.is_object()) return write_line(json{{"error", "not a JSON object"}}.dump());
  json id = req.value("id", json());
  WebKitWebView* view = shell.web_view();
  // Comes before the view check, so marks can be asked for while there is no web view.
  if (req.contains("marks")) {
    std::lock_guard lock(marks_mu);
    return answer(id, "value", marks);
  }
  if (!view) return answer(id, "error", "no web view");
  if (req.contains("eval") && req["eval"].is_string()) {
    std::string body = req["eval"].get<std::string>();
    // The text is the body of an async function, so it must return its result: "return 1+1"
    // answers 2, "1+1" answers null.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_eval_done, new Pending{&shell, id, {}});
  } else if (req.contains("snapshot") && req["snapshot"].is_string()) {
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot_done, new Pending{&shell, id, req["snapshot"].get<std::string>()});
  } else {
    answer(id, "error", "unknown request");
  }
}

void read_next(GDataInputStream* in, Shell* shell);

// Only one read is pending at a time: the stream refuses a second, so the next starts after this
// line is handled.
void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* in = G_DATA_INPUT_STREAM(source);
  gsize len = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(in, result, &len, nullptr);
  if (!line) return;  // end of input: the test stopped talking
  handle(*static_cast<Shell*>(data), line);
  g_free(line);
  read_next(in, static_cast<Shell*>(data));
}

void read_next(GDataInputStream* in, Shell* shell) {
  g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, on_line, shell);
}

}  // namespace

void write_line(const std::string& json_line) {
  std::string s = json_line + "\n";
  const char* p = s.data();
  size_t left = s.size();
  // A write may take only part of the line: with 4 of 10 bytes gone, the pointer moves by 4 and 6
  // are left.
  while (left > 0) {
    ssize_t n = ::write(1, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void record_mark(std::string_view mark) {
  // The time is taken before the lock, so marks of two threads may stand in the list out of time
  // order.
  json m{{"mark", std::string(mark)}, {"ns", now_ns()}};
  {
    std::lock_guard lock(marks_mu);
    marks.push_back(m);
  }
  write_line(m.dump());
}

void start_control(Shell& shell) {
  GInputStream* raw = g_unix_input_stream_new(0, FALSE);
  GDataInputStream* in = g_data_input_stream_new(raw);
  // The data stream holds its own reference to the raw one, so ours is dropped here.
  g_object_unref(raw);
  read_next(in, &shell);
}

}  // namespace brindle::app::testhost

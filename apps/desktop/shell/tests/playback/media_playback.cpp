// A test program: one WebKitGTK window whose page plays media from the media server. The job
// (JSON, the first argument) names the media and the quick source switches; the answer is one
// JSON line on standard output. Exit 0 with the answer, 2 on a bad job, 3 on time-out.
//   {"media": [{"name", "kind": "audio"|"video", "url"}], "screenshot_of": name,
//    "screenshot": png path, "switches": [{"kind", "url"}], "timeout_s": n}
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

// One App lives on main's stack and every callback gets a pointer to it. The page's messages and
// the snapshot result add keys to answer, and whichever of on_message or on_timeout calls finish
// first prints it and stops the loop.
struct App {
  WebKitWebView* view = nullptr;
  nlohmann::json job;
  nlohmann::json answer = nlohmann::json::object();
  // Starts as the time-out code; finish overwrites it with 0 or 3 before main returns it.
  int exit_code = 3;
};

// Prints before quitting, because gtk_main_quit only asks the loop to end and main then returns
// nothing but the code. std::endl flushes, so a reader on a pipe gets the whole line.
void finish(App* app, int code) {
  app->exit_code = code;
  std::cout << app->answer.dump() << std::endl;
  gtk_main_quit();
}

// The pixel at (x, y) of the snapshot, as [r, g, b].
nlohmann::json pixel_at(cairo_surface_t* s, double x, double y) {
  // Pending drawing must reach the memory before the bytes are read directly.
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  // The cast cuts the fraction off towards zero, so 10.9 reads column 10.
  const int px = static_cast<int>(x), py = static_cast<int>(y);
  // A point outside the image gives JSON null instead of a colour, so the answer still has the
  // key.
  if (px < 0 || py < 0 || px >= w || py >= h) return nullptr;
  // Rows are stride bytes apart, which may be more than four times the width.
  const unsigned char* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
  std::uint32_t argb;
  // Each pixel is one 32-bit word in the machine's own byte order, so it is copied whole and split
  // by shifts: 0xFF102030 gives [16, 32, 48]. memcpy also avoids an aliased read.
  std::memcpy(&argb, row + px * 4, 4);
  return {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF};
}

// Carries the page's chosen point across the asynchronous snapshot. on_message allocates it and
// on_snapshot deletes it, whether the snapshot worked or not.
struct ShotRequest {
  App* app;
  double x, y;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* req = static_cast<ShotRequest*>(data);
  App* app = req->app;
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    // The text is copied into the answer before g_clear_error frees it.
    app->answer["shot_error"] = error ? error->message : "no surface";
    g_clear_error(&error);
  } else {
    const std::string path = app->job.value("screenshot", "");
    if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
      app->answer["shot_error"] = "cannot write " + path;
    }
    // The colour is recorded even when the PNG could not be written, so shot_error and shot_centre
    // can stand side by side.
    app->answer["shot_centre"] = pixel_at(surface, req->x, req->y);
    cairo_surface_destroy(surface);
  }
  delete req;
  // The page is called back after a failed snapshot too, otherwise it would wait until the
  // time-out. The script length -1 means the text ends at its null byte.
  webkit_web_view_evaluate_javascript(app->view, "window.afterShot()", -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// A message with "shot" asks for a snapshot and leaves the loop running; a message without it is
// the final answer and ends the program.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* js, gpointer data) {
  App* app = static_cast<App*>(data);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(js));
  // With exceptions off, bad text gives a discarded value; nothing may be thrown through the C
  // signal code that called this.
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (msg.contains("shot")) {
    auto* req = new ShotRequest{app, msg["shot"].value("x", 0.0), msg["shot"].value("y", 0.0)};
    webkit_web_view_get_snapshot(app->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, req);
    return;
  }
  // Merged key by key, so what on_snapshot stored earlier stays unless the page sends the same
  // key.
  for (auto& [k, v] : msg.items()) app->answer[k] = v;
  finish(app, 0);
}

gboolean on_timeout(gpointer data) {
  App* app = static_cast<App*>(data);
  // Whatever was collected before the time-out is printed along with this flag.
  app->answer["timeout"] = true;
  finish(app, 3);
  return G_SOURCE_REMOVE;
}

// A file that cannot be opened gives an empty string, which main treats the same as an empty page.
std::string read_page(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: brindle_media_playback JOB_JSON\n";
    return 2;
  }
  App app;
  app.job = nlohmann::json::parse(argv[1], nullptr, false);
  // A parse failure yields a discarded value, which is not an object either, so one check covers
  // both. It runs before gtk_init, so a bad job ends with 2 even where there is no display.
  if (!app.job.is_object()) {
    std::cerr << "brindle_media_playback: the job is not a JSON object\n";
    return 2;
  }
  std::string page = read_page(BRINDLE_MEDIA_PLAYBACK_PAGE);
  if (page.empty()) {
    std::cerr << "brindle_media_playback: cannot read " << BRINDLE_MEDIA_PLAYBACK_PAGE << "\n";
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive without a listener.
  g_signal_connect(ucm, "script-message-received::result", G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler(ucm, "result");
  // JSON text is a valid JavaScript expression, so the job goes in as a literal. Injected at
  // document start, it is set before the page's own scripts run.
  const std::string job_script = "window.JOB = " + app.job.dump() + ";";
  webkit_user_content_manager_add_script(
      ucm, webkit_user_script_new(job_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // Audible media may start without a user gesture only under this policy.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // Both are construct-only properties, so they must be given here and cannot be set on a finished
  // view.
  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "website-policies",
                                          policies, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "media playback");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 520);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app.view));
  gtk_widget_show_all(window);

  // Armed before the load, so a page that never reports still ends the run; a job without
  // timeout_s gets 90 seconds.
  g_timeout_add_seconds(app.job.value("timeout_s", 90), on_timeout, &app);
  webkit_web_view_load_html(app.view, page.c_str(), "about:blank");
  gtk_main();
  return app.exit_code;
}

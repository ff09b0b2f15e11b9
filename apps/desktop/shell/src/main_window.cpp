// The window "main", its web view, the view's settings and policies, the page's files and the
// page's downloads.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "brindle/log.hpp"
#include "brindle/shell/app_dirs.hpp"
#include "brindle/shell/download_names.hpp"
#include "shell_internals.hpp"

namespace brindle::app {

namespace {

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Builds with NDEBUG ignore the variable; elsewhere it counts as on unless it is unset, empty or
// exactly 0, so the text false also turns it on.
bool dev_run() {
#ifdef NDEBUG
  return false;
#else
  const char* v = g_getenv("BRINDLE_DEV_SERVER");
  return v && *v && std::string_view(v) != "0";
#endif
}

bool page_address(const Shell& shell, std::string_view uri) {
  if (starts_with(uri, std::string(kScheme) + ":")) return true;
  // The page's own blobs: downloads of its exports.
  if (starts_with(uri, "blob:" + std::string(kScheme) + ":")) return true;
  return dev_run() && starts_with(uri, shell.context().dev_url);
}

void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view type) {
  // The string moves to the heap because WebKit reads the stream after this function has returned;
  // the GBytes frees it once the last reference goes.
  auto* owned = new std::string(std::move(bytes));
  GBytes* gb = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                          [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

void fail_request(WebKitURISchemeRequest* request, const std::string& why) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

// Answers a request for the page's scheme from one of two sources: files on disk when a web root
// is set, otherwise the embedded table, whose entries are decompressed on each request. Both go
// through the same lookup, so an unknown path falls back to /index.html in the same way.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  auto& in = shell.internals();
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view p = path ? path : "/";
  if (!in.web_root.empty()) {
    std::vector<EmbeddedFile> table;
    for (auto& k : in.web_root_keys) table.push_back({k, nullptr, 0});
    const EmbeddedFile* f = lookup_web_file(table, p);
    if (!f) return fail_request(request, "no such file: " + std::string(p));
    // Keys begin with a slash, and joining an absolute path would discard web_root, so the slash
    // is cut: /js/a.js is read from js/a.js under the root.
    std::ifstream file(in.web_root / std::string(f->key).substr(1), std::ios::binary);
    std::stringstream ss;
    ss << file.rdbuf();
    return finish_with_bytes(request, ss.str(), web_file_type(f->key));
  }
  const EmbeddedFile* f = lookup_web_file(shell.context().files.table, p);
  if (!f) return fail_request(request, "no such file: " + std::string(p));
  auto bytes = brotli_decode(f->data, f->size);
  if (!bytes) {
    log_brindle("page file " + std::string(f->key) + ": " + bytes.error().format_chain());
    return fail_request(request, bytes.error().format_chain());
  }
  finish_with_bytes(request, std::move(*bytes), web_file_type(f->key));
}

// A new window: only https addresses leave, to the system's handler; no window is ever made.
void open_outside(Shell& shell, const std::string& uri) {
  if (starts_with(uri, "https://") && shell.hooks().open_https) {
    shell.hooks().open_https(uri);
  } else {
    log_refused_once(shell, "new window for " + uri);
  }
}

// Returning FALSE leaves the decision to WebKit, TRUE says it was made here. Responses are left
// alone; navigations pass only to the page's own addresses or about:blank; what remains is a
// new-window request, which is ignored and handed to open_outside.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = uri_c ? uri_c : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (page_address(shell, uri) || uri == "about:blank") return FALSE;
    webkit_policy_decision_ignore(decision);
    log_refused_once(shell, "navigation to " + uri);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  open_outside(shell, uri);
  return TRUE;
}

// Every request, such as one for the camera or the location, is refused; TRUE keeps WebKit's
// default handling out.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  open_outside(*static_cast<Shell*>(data), uri ? uri : "");
  return nullptr;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& in = static_cast<Shell*>(data)->internals();
  gint64 now = g_get_monotonic_time();
  // Zero means no reload yet. A crash 4 s after a reload is only logged, while one 12 s after it
  // reloads again, so a page that crashes at once does not cause a tight reload loop.
  bool reload = in.last_reload_us == 0 || now - in.last_reload_us >= 10 * G_USEC_PER_SEC;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                       : "was terminated";
  log_brindle(std::string("the page's web process ") + why + (reload ? "; reloading the page" : "; not reloading again within 10 s"));
  if (!reload) return;
  in.last_reload_us = now;
  webkit_web_view_reload(view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_STARTED) shell.mark("page-load-started");
  if (event == WEBKIT_LOAD_FINISHED) shell.mark("page-loaded");
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& in = static_cast<Shell*>(data)->internals();
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  std::string name = suggested ? suggested : "";
  if (uri) {
    // The name recorded for this address wins over WebKit's suggestion and is used once, since the
    // entry is then erased.
    if (auto it = in.download_names.find(uri); it != in.download_names.end()) {
      name = it->second;
      in.download_names.erase(it);
    }
  }
  name = download_file_name(name);
  auto dir = download_dir();
  std::filesystem::path dest;
  // Two downloads of one name at once must not pick the same file before either exists.
  for (int n = 1;; ++n) {
    dest = unused_destination(dir, name);
    // insert reports false when the path was already handed out. If two downloads of a.pdf start
    // together, the first gets a.pdf; the second finds it reserved though not yet on disk and goes
    // on to a (2).pdf.
    if (in.reserved_downloads.insert(dest.string()).second) break;
    std::filesystem::path p(name);
    name = p.stem().string() + " (" + std::to_string(n + 1) + ")" + p.extension().string();
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, dest.c_str());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* e, gpointer) {
    log_brindle(std::string("download failed: ") + (e ? e->message : "unknown error"));
  }), nullptr);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Closing the window is the orderly exit; nothing hides to the tray.
  static_cast<Shell*>(data)->request_exit();
  // TRUE stops GTK's default handling, which would destroy the window at once while the shell
  // still points to it.
  return TRUE;
}

void load_web_root(Shell::Internals& in) {
  const char* root = g_getenv("BRINDLE_WEB_ROOT");
  if (!root || !*root) return;
  in.web_root = root;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(in.web_root, ec))
    if (e.is_regular_file()) in.web_root_keys.push_back("/" + std::filesystem::relative(e.path(), in.web_root).string());
  // Directory iteration has no set order, and lookup_web_file needs sorted keys for its binary
  // search.
  std::sort(in.web_root_keys.begin(), in.web_root_keys.end());
}

// A child of ours that is WebKit's network process.
bool network_process_running() {
  std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself contain spaces or parentheses, so
    // parsing starts after the last closing one. The kernel cuts names to 15 characters, so only
    // the start of the name is compared.
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitNetworkP") == std::string::npos) continue;
    // Skips the parenthesis and the space after it: 12 (WebKitNetworkPr) S 7 leaves S as the state
    // and 7 as the parent.
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    // A zombie, state Z, has already ended and is only waiting to be reaped, so it does not count.
    if (ppid == self && state != "Z") return true;
  }
  return false;
}

}  // namespace

// Builds in a fixed order: the web context with its storage and scheme, the user scripts and page
// channel, the view, then the window. Scripts and handlers are in place before the load at the
// end, since the first page needs them from its start. The signal handlers get the shell as a bare
// pointer, so it must outlive the window and the context.
void create_main_window(Shell& shell) {
  auto& in = shell.internals();
  const auto& cfg = shell.context().window;
  load_web_root(in);

  std::string data_dir, cache_dir;
  // If a directory is not known, null is passed below and WebKit uses its default place.
  if (auto d = app_data_dir()) data_dir = (*d / "webview").string();
  if (auto c = app_cache_dir()) cache_dir = (*c / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
      "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  // A proxy of the environment must never see the page's loopback requests.
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  in.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(in.web_context, scheme.c_str(), serve_page_file, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(in.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(in.web_context, "download-started", G_CALLBACK(on_download_started), &shell);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::vector<std::string> scripts = shell.context().global_scripts;
  // Slot 0 is overwritten because the media base is known only at run time, so global_scripts must
  // hold at least one entry. Scripts run in the order they are added, which keeps the global
  // object ahead of those that build on it.
  scripts[0] = global_object_script(in.media_base);
  for (auto& s : scripts) {
    // Top frame only and at document start: embedded frames do not get the object, and the page's
    // own scripts find it ready.
    WebKitUserScript* us = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  connect_page_channel(shell, ucm);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // window.open reaches the new-window policy below, which never makes a window.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", in.web_context,
                                            "user-content-manager", ucm, "settings", settings,
                                            "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);

  GtkWidget* window = gtk_application_window_new(in.app);
  gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
  gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), cfg.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), cfg.skip_taskbar);
  // The pixbuf borrows icon_rgba without copying it, so that buffer must stay alive as long as the
  // icon is in use; a row is kIconSize * 4 bytes because a pixel has red, green, blue and alpha.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(shell.context().icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             kIconSize, kIconSize, kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  shell.window_ = GTK_WINDOW(window);
  shell.view_ = view;
  shell.mark("window-created");
  // The hook runs with window_ and view_ set but before the window is shown or the page loaded.
  if (shell.hooks().on_window_created) shell.hooks().on_window_created(shell);
  gtk_widget_show_all(window);
  std::string url = dev_run() ? shell.context().dev_url : std::string(kPageUrl);
  webkit_web_view_load_uri(view, url.c_str());
  shell.mark("page-load-begun");
}

// Takes the window down, then waits up to 2 s for the network process to finish. A second call, or
// one without a window, does nothing.
void destroy_main_window(Shell& shell) {
  auto& in = shell.internals();
  if (!shell.window_) return;
  GtkWidget* window = GTK_WIDGET(shell.window_);
  // Page answers stop and the shell's pointers are cleared first, so that code run during the
  // destruction does not find a view that is going away.
  stop_page_answers();
  shell.view_ = nullptr;
  shell.window_ = nullptr;
  gtk_widget_destroy(window);
  // Dropping the context ends the network process, which writes the page's local storage first;
  // it is given a moment to do so before the process ends.
  if (in.web_context) {
    g_object_unref(in.web_context);
    in.web_context = nullptr;
  }
  gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (network_process_running() && g_get_monotonic_time() < end) {
    // Pending main loop work is still run during the wait; with nothing to do, the loop sleeps 5
    // ms rather than spin.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace brindle::app

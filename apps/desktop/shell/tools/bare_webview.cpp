// Reference for the cold-start benchmark: a bare WebKitGTK program with its own GtkApplication,
// a window of the same size, the same web files table, scheme handler and global scripts, and a
// native side that answers nothing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "brindle/shell/app_context.hpp"
#include "brindle/shell/embedded_files.hpp"

namespace {

using namespace brindle::app;

// Answers one page request from the compiled table, decoding the entry on each call. A null path
// is looked up as "/".
void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* f = lookup_web_file(compiled_web_files().table, path ? path : "/");
  // A missing entry is turned into an error result, so one branch below answers both a failed
  // lookup and a failed decode. Past that branch f cannot be null.
  auto bytes = f ? brotli_decode(f->data, f->size) : brindle::Result<std::string>(std::unexpected(brindle::Error("none")));
  if (!bytes) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The bytes object borrows the string's buffer without copying, so the string lives on the heap
  // and is deleted by the callback when the last reference to the bytes goes.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gb = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
  webkit_uri_scheme_response_set_content_type(r, std::string(web_file_type(f->key)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, r);
  // These drop only the local references; the objects still in use by the request stay alive
  // through their own.
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

void activate(GtkApplication* app, gpointer) {
  WebKitWebContext* ctx = webkit_web_context_new();
  // The scheme is registered before the view loads its first address, which already depends on it.
  webkit_web_context_register_uri_scheme(ctx, "brindle", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "brindle");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Both scripts are injected at document start, ahead of the page's own scripts, and only in the
  // top frame.
  for (const std::string& s : {global_object_script(""), updater_script()}) {
    WebKitUserScript* us = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "brindle", nullptr);
  // The detail after "::" has to equal the handler name registered above, or the callback is not
  // reached.
  g_signal_connect(ucm, "script-message-with-reply-received::brindle",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) -> gboolean {
                     return TRUE;  // never answered
                   }), nullptr);
  // The context and content manager can be set only during construction, hence the generic
  // constructor with properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "brindle://app/index.html");
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("ru.brindle.bare", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  // Only the program name is passed on, so command-line arguments never reach GApplication's own
  // parsing.
  char* args[] = {argv[0], nullptr};
  (void)argc;
  return g_application_run(G_APPLICATION(app), 1, args);
}

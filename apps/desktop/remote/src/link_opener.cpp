/*
 * Opens a link in the desktop's default handler through GIO, but only when GLib parses it as an
 * https URI with a non-empty host; a refusal or a failed launch comes back as a failed Status.
 */
#include "brindle/app/link_opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace brindle::app {
namespace {

bool is_https_with_host(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool ok = scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0 && host != nullptr &&
            *host != '\0';
  g_uri_unref(uri);
  return ok;
}

}  // namespace

Status open_https_link(std::string_view url) {
  const std::string text(url);
  // GLib reads a C string, so text after an embedded NUL would escape the host check.
  if (text.find('\0') != std::string::npos || !is_https_with_host(text)) {
    return fail(std::string(kOnlyHttpsLinks));
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(why));
  }
  return {};
}

}  // namespace brindle::app

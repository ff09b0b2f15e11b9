#pragma once
// The shell's own commands the page may call as "plugin:{family}|{command}": the keys granted to
// the window "main" and how each is answered.
#include <span>
#include <string>
#include <string_view>

namespace brindle::app {

// The granted keys, family by family.
std::span<const std::string_view> granted_builtin_keys();

enum class BuiltinKind {
  NotBuiltin,   // no "plugin:" prefix: an application command
  Event,        // "plugin:event|..." of the four that work
  Unavailable,  // granted, answered kNotAvailableText
  NotAllowed,   // any other "plugin:" key, answered not_allowed_text(key)
};
BuiltinKind classify_builtin(std::string_view key);

inline constexpr std::string_view kNotAvailableText = "not available on this platform";
std::string not_allowed_text(std::string_view key);

}  // namespace brindle::app

#pragma once

namespace brindle {
// Initialises libsodium once per process; safe from any thread.
void ensure_sodium();
}  // namespace brindle

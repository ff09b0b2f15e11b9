/*
 * Returns the fixed accent word as a new string each call.
 */
#include "brindle/app/records.hpp"

namespace brindle::app {

std::string default_accent() { return "ember"; }

}  // namespace brindle::app

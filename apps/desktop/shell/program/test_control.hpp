#pragma once
// The test executable's control channel: JSON lines on standard input (requests) and standard
// output (answers and marks).
#include <string>
#include <string_view>

#include "brindle/shell/shell.hpp"

namespace brindle::app::testhost {

void write_line(const std::string& json_line);
void record_mark(std::string_view mark);
// Starts reading requests; evaluations and snapshots need the view, so they wait for it.
void start_control(Shell& shell);

}  // namespace brindle::app::testhost

#pragma once
// The page's calls handed to the command layer's dispatcher: the shell as its host, the page's
// reply as the command's reply.
#include "brindle/shell/shell.hpp"

namespace brindle::app {

// False when the dispatcher does not know the name (the shell then answers "not found").
bool dispatch_to_commands(Shell& shell, PageRequest request);

}  // namespace brindle::app

// The desktop program.
#include "brindle/log.hpp"
#include "brindle/shell/program_hooks.hpp"
#include "brindle/update/installer.hpp"

int main(int argc, char** argv) {
  // Before anything else: an installed update renames over the file the link names.
  if (auto path = brindle::update::remember_program_path(); !path)
    brindle::log_brindle("program path: " + path.error().format_chain());
  brindle::app::app_main(argc, argv, brindle::app::program_hooks());
}

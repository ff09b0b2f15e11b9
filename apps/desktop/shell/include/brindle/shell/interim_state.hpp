#pragma once
// Until the application state's own start-up is wired in, the program's setup opens the store in
// the data folder and registers it, so a start makes the folder and the database as it will.
#include <filesystem>

#include "brindle/shell/shell.hpp"

namespace brindle::app {

Status open_store_in_data_dir(Shell& shell, const std::filesystem::path& data_dir);

}  // namespace brindle::app

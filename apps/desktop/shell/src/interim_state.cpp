/*
 * Creates the data directory, opens the database in it and hands the store to the shell, stopping
 * with a described error at the first step that fails.
 */
#include "brindle/shell/interim_state.hpp"

#include "brindle/storage/storage.hpp"

namespace brindle::app {

Status open_store_in_data_dir(Shell& shell, const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")")
                          .context("failed to create data dir " + data_dir.string()));
  auto store = BRINDLE_TRY_CTX(storage::Storage::open(data_dir / "brindle.db"), "failed to open database");
  shell.manage(store);
  return {};
}

}  // namespace brindle::app

/*
 * Makes a uniquely named directory that is removed with its contents when the object goes, and
 * offers whole-file read and write helpers that keep bytes unchanged.
 */
#include "brindle_test/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brindle_test {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp fills in the X's in place, so it needs a writable copy with its own terminating null.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (char* made = ::mkdtemp(buf.data())) path_ = made;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace brindle_test

#pragma once
// Keys and signatures made by the real minisign command in a temporary folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "brindle/encoding.hpp"
#include "brindle_test/temp_dir.hpp"

namespace brindle::update::testing {

class MinisignKeys {
 public:
  // A fresh key pair (no password) named `name` in `folder`.
  MinisignKeys(std::filesystem::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {
    run("minisign -G -W -p " + q(pub()) + " -s " + q(sec()) + " >/dev/null");
  }
  std::filesystem::path pub() const { return folder_ / (name_ + ".pub"); }
  std::filesystem::path sec() const { return folder_ / (name_ + ".sec"); }
  // The updater's configuration form: Base64 of the whole public key file.
  std::string pubkey() const { return base64_encode(brindle_test::read_file(pub())); }

  // The ".minisig" text of `bytes`: prehashed ("ED") by default, legacy ("Ed") when asked.
  std::string sign(const std::string& bytes, bool legacy = false) const {
    auto file = folder_ / (name_ + "-signed");
    brindle_test::write_file(file, bytes);
    std::filesystem::remove(file.string() + ".minisig");
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(sec()) + " -m " + q(file) +
        " -t 'version 0.1.14' >/dev/null");
    return brindle_test::read_file(file.string() + ".minisig");
  }

 private:
  static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::abort();
  }
  std::filesystem::path folder_;
  std::string name_;
};

}  // namespace brindle::update::testing

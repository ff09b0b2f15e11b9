/*
 * Verifies signed text with key pairs kept in a temporary folder: both signature forms must pass,
 * and altered input must fail with one exact error text. The helpers split a signature into lines,
 * change one and join them again, so a case differs from valid input in a single place. The last
 * test applies the same idea to the public key parser.
 */
#include "brindle/update/minisign.hpp"

#include <gtest/gtest.h>

#include "brindle/encoding.hpp"
#include "minisign_keys.hpp"

namespace brindle::update {
namespace {

using testing::MinisignKeys;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Line `n` (from 0) of a ".minisig" text replaced by `line`.
std::string with_line(const std::string& sig, std::size_t n, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // A final newline ends the loop without adding an empty line, so text that ends in a newline
  // keeps its line count when joined again.
  while (at < sig.size()) {
    std::size_t end = sig.find('\n', at);
    lines.push_back(sig.substr(at, end - at));
    at = end == std::string::npos ? sig.size() : end + 1;
  }
  lines.at(n) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& sig, std::size_t n) {
  std::size_t at = 0;
  // Line `n` must exist, since each step moves to just after the next newline.
  for (std::size_t i = 0; i < n; ++i) at = sig.find('\n', at) + 1;
  return sig.substr(at, sig.find('\n', at) - at);
}

// The signature line's raw bytes re-encoded after `edit`.
std::string edit_sig_line(const std::string& sig, const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  auto raw = *base64_decode(line_of(sig, 1));
  edit(raw);
  return with_line(sig, 1, base64_encode(raw));
}

TEST(Minisign, AcceptsBothFormsAndRefusesEveryTampering) {
  brindle_test::TempDir dir("brindle-minisign");
  MinisignKeys ours(dir.path(), "ours"), other(dir.path(), "other");
  auto key = parse_public_key(ours.pubkey());
  ASSERT_TRUE(key) << key.error().format_chain();

  const std::string file = "release bytes\n\x01\x02 of 0.1.14";
  const std::string hashed = ours.sign(file);
  const std::string legacy = ours.sign(file, true);
  // The second algorithm byte tells the forms apart. Without these two checks both accepted cases
  // could be exercising the same form.
  ASSERT_EQ(base64_decode(line_of(hashed, 1))->at(1), 'D');
  ASSERT_EQ(base64_decode(line_of(legacy, 1))->at(1), 'd');
  std::string changed = file;
  // Flips the lowest bit of the fourth byte, turning 'e' into 'd'; the length stays the same.
  changed[3] ^= 1;
  const std::string foreign = other.sign(file);
  // Our key id, written over bytes 2 to 9 of a foreign signature, gets it past the id comparison,
  // so the signature check itself has to refuse it.
  const std::string planted = edit_sig_line(foreign, [&](auto& raw) {
    std::copy(key->key_id.begin(), key->key_id.end(), raw.begin() + 2);
  });

  struct Case {
    const char* name;
    std::string data;
    std::string sig;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"prehashed", file, hashed, nullptr},
      {"legacy", file, legacy, nullptr},
      {"one changed byte, prehashed", changed, hashed, "signature verification failed"},
      {"one changed byte, legacy", changed, legacy, "signature verification failed"},
      {"edited trusted comment", file, with_line(hashed, 2, "trusted comment: version 9.9.9"),
       "trusted comment verification failed"},
      {"another key", file, foreign, "key id mismatch"},
      {"another key with our key id", file, planted, "signature verification failed"},
      {"unknown algorithm", file, edit_sig_line(hashed, [](auto& raw) { raw[0] = 'X'; }),
       "unsupported signature algorithm"},
      {"malformed base64", file, with_line(hashed, 1, line_of(hashed, 1) + "!"), "malformed signature"},
      {"non-strict base64 (padding dropped)", file,
       with_line(hashed, 3, line_of(hashed, 3).substr(0, line_of(hashed, 3).find('='))), "malformed signature"},
      {"missing line", file, hashed.substr(0, hashed.rfind('\n', hashed.size() - 2) + 1), "malformed signature"},
      {"empty", file, "", "malformed signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_minisign(*key, bytes_of(c.data), c.sig);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().format_chain();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().format_chain(), c.error);
    }
  }
}

TEST(Minisign, PublicKeyMustBeTheBase64OfAKeyFile) {
  brindle_test::TempDir dir("brindle-minisign");
  MinisignKeys ours(dir.path(), "ours");
  const std::string file = brindle_test::read_file(ours.pub());
  EXPECT_EQ(ours.pubkey().size(), 152u);
  // In turn: nothing, the key file without base64, the key line without its comment line, and a
  // cut key. Dropping 8 of 152 characters leaves 144, a multiple of four, so the base64 stays
  // valid and the parser has to notice the short key.
  for (const std::string& bad : {std::string(), file, base64_encode(file.substr(file.find('\n') + 1)),
                                 // Cut into the key itself: minisign writes the key id's hex in its
                                 // comment without leading zeros, so the file is not always as long.
                                 ours.pubkey().substr(0, ours.pubkey().size() - 8)}) {
    auto key = parse_public_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().format_chain(), "malformed public key");
  }
}

}  // namespace
}  // namespace brindle::update

// The generated table as the program compiles it, served through the shell's lookup: every entry
// decodes to exactly its file of the web build, and paths without an entry end at the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "brindle/shell/embedded_files.hpp"
#include "brindle_test/temp_dir.hpp"

namespace brindle::app {
namespace {

TEST(WebTable, TwentyEntriesEachDecodingToItsDistFile) {
  const std::filesystem::path dist = BRINDLE_WEB_DIST;
  auto table = compiled_web_files().table;
  ASSERT_EQ(table.size(), 20u);
  // Strictly rising keys mean that the table is sorted and holds no key twice.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) files += e.is_regular_file();
  // Equal counts, together with distinct keys that each match a file below, rule out a file of the
  // build that is missing from the table.
  EXPECT_EQ(files, table.size());
  for (const auto& f : table) {
    auto plain = brotli_decode(f.data, f.size);
    ASSERT_TRUE(plain) << f.key << ": " << plain.error().format_chain();
    // Keys begin with a slash. It is cut off because joining a path with an absolute one would
    // discard dist and read from the file system root.
    EXPECT_EQ(*plain, brindle_test::read_file(dist / std::string(f.key).substr(1))) << f.key;
  }
  EXPECT_EQ(compiled_web_files().global_script_hash.size(), 53u);
}

TEST(WebTable, LookupServesThePageForPathsWithoutAnEntry) {
  auto table = compiled_web_files().table;
  // Finds the script and the style sheet by their endings, so the test does not depend on their
  // full names; the first match in table order is taken.
  auto key_ending = [&](std::string_view ending) {
    for (const auto& f : table)
      if (f.key.ends_with(ending)) return std::string(f.key);
    return std::string();
  };
  const std::string script = key_ending(".js"), style = key_ending(".css");
  struct Case {
    std::string path;
    std::string key;
    const char* type;
  } cases[] = {
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/settings", "/index.html", "text/html; charset=utf-8"},
      {"/assets/missing.js", "/index.html", "text/html; charset=utf-8"},
      {"/assets/jetbrains-mono-cyrillic-ext-wght-normal.woff2", "/index.html", "text/html; charset=utf-8"},
      {script, script, "text/javascript"},
      {style, style, "text/css"},
  };
  // A missing asset gets the page too, so its type is HTML and not the one its own ending
  // suggests.
  for (const auto& c : cases) {
    const EmbeddedFile* f = lookup_web_file(table, c.path);
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_EQ(f->key, c.key) << c.path;
    EXPECT_EQ(web_file_type(f->key), c.type) << c.path;
    auto plain = brotli_decode(f->data, f->size);
    ASSERT_TRUE(plain) << c.path;
    EXPECT_FALSE(plain->empty()) << c.path;
  }
  std::size_t fonts = 0;
  for (const auto& f : table) {
    if (!f.key.ends_with(".woff2")) continue;
    ++fonts;
    // Comparing the keys matters: a failed lookup would still return an entry, namely the page.
    EXPECT_EQ(lookup_web_file(table, f.key)->key, f.key);
    EXPECT_EQ(web_file_type(f.key), "font/woff2") << f.key;
  }
  // The 17 fonts, the page, the script and the style sheet make up the 20 entries.
  EXPECT_EQ(fonts, 17u);
}

}  // namespace
}  // namespace brindle::app

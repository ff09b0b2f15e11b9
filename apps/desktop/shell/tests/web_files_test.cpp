// The page's files: the lookup with its fallbacks, the served types and the brotli decoding.
#include <gtest/gtest.h>

#include <filesystem>

#include "brindle/shell/embedded_files.hpp"
#include "brindle_test/temp_dir.hpp"

namespace brindle::app {
namespace {

// The type is asked of the key that was found, not of the path requested: "/assets/missing.js"
// falls back to "/index.html" and so must come out as HTML, not JavaScript.
TEST(WebFiles, LookupFallsBackToIndexAndTypesFollowTheServedKey) {
  auto table = compiled_web_files().table;
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/settings", "/settings.html", "text/html; charset=utf-8"},
      {"/assets/missing.js", "/index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
      {"/assets/fixture.woff2", "/assets/fixture.woff2", "font/woff2"},
      {"/assets", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const EmbeddedFile* f = lookup_web_file(table, c.path);
    // Fatal on a miss, since the next two checks dereference the entry.
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_EQ(f->key, c.key) << c.path;
    EXPECT_EQ(web_file_type(f->key), c.type) << c.path;
  }
  // A directory with its own index is served that index.
  EmbeddedFile dir_table[] = {{"/docs/index.html", nullptr, 0}, {"/index.html", nullptr, 0}};
  // These entries hold null data and size 0, so the lookup has to decide by key alone.
  EXPECT_EQ(lookup_web_file(dir_table, "/docs")->key, "/docs/index.html");
  EXPECT_EQ(lookup_web_file(dir_table, "/docs/")->key, "/docs/index.html");
  // With no entries there is no index to fall back on, the one case here that gives null.
  EXPECT_EQ(lookup_web_file(std::span<const EmbeddedFile>{}, "/"), nullptr);
}

TEST(WebFiles, EveryEntryDecodesToItsSourceFile) {
  const std::filesystem::path root = std::filesystem::path(BRINDLE_SHELL_SOURCE_DIR) / "fixture/web";
  auto table = compiled_web_files().table;
  ASSERT_FALSE(table.empty());
  // Strictly ascending keys also rule out duplicates.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
  for (const auto& f : table) {
    auto plain = brotli_decode(f.data, f.size);
    ASSERT_TRUE(plain) << f.key << ": " << plain.error().format_chain();
    // Dropping the leading slash keeps the path relative: "/assets/app.js" becomes "assets/app.js"
    // under root, whereas joining an absolute path would discard root altogether.
    EXPECT_EQ(*plain, brindle_test::read_file(root / std::string(f.key).substr(1))) << f.key;
  }
}

TEST(WebFiles, DamagedStreamIsAnError) {
  const auto& f = *lookup_web_file(compiled_web_files().table, "/index.html");
  // Half a stream must give an error, not the part decoded so far.
  auto truncated = brotli_decode(f.data, f.size / 2);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().outer(), "BrotliDecoderDecompressStream");
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decode(junk, sizeof junk));
}

}  // namespace
}  // namespace brindle::app

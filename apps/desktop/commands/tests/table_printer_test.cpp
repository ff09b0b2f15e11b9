// The printed argument tables are the ones the page's stand-in shell checks calls against.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

namespace {

std::string run_printer() {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(BRINDLE_COMMAND_TABLE_PATH, "r"), pclose);
  std::string out;
  std::array<char, 4096> buf;
  // If popen fails the pipe is null, so the loop is skipped and the empty text makes the JSON
  // parse in the test throw.
  while (pipe) {
    std::size_t n = fread(buf.data(), 1, buf.size(), pipe.get());
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  return out;
}

TEST(TablePrinter, MatchesTheStandInTable) {
  auto printed = nlohmann::json::parse(run_printer());
  std::ifstream in(BRINDLE_STANDIN_TABLE_PATH);
  ASSERT_TRUE(in);
  auto standin = nlohmann::json::parse(in);
  ASSERT_EQ(printed["commands"].size(), 47u);
  for (std::size_t i = 0; i < printed["commands"].size(); ++i)
    EXPECT_EQ(printed["commands"][i], standin["commands"][i]) << i;
  EXPECT_EQ(printed["records"], standin["records"]);
}

}  // namespace

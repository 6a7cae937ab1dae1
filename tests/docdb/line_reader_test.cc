// Splitting input into lines across block boundaries.
#include "docdb/line_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace docdb {
namespace {

// Cuts the same input into lines at several block sizes, so that any dependence on where a block
// ends shows up as a difference. ReadAll copies each line out of its view and checks that line
// numbers count from 1 and that every input byte was counted.
std::vector<std::string> ReadAll(const std::string& input, size_t block_bytes) {
  std::istringstream in(input);
  LineReader reader(in, block_bytes);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.Next(&line)) {
    lines.emplace_back(line);
    EXPECT_EQ(reader.line_number(), lines.size());
  }
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(reader.bytes_read(), input.size());
  return lines;
}

TEST(LineReaderTest, SplitsTheSameWhateverTheBlockSize) {
  const std::string long_line(100, 'x');
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nbb\n\nccc", {"a", "bb", "", "ccc"}},
      {"a\r\nb\r\n", {"a\r", "b\r"}},
      {"x\n" + long_line + "\ny\n", {"x", long_line, "y"}},
      {long_line, {long_line}},
  };
  for (const Case& c : cases) {
    // Blocks of 1 to 64 bytes split the 100-byte line; 1 << 20 takes any of these inputs whole.
    for (size_t block : {1, 2, 3, 7, 64, 1 << 20}) {
      EXPECT_EQ(ReadAll(c.input, block), c.lines) << "block " << block;
    }
  }
}

}  // namespace
}  // namespace docdb

#include "cli/json_output.h"

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace vellastra {
namespace {

// Whatever the text holds, the line is JSON that reads back to it, and the
// console's escaping leaves the line as it is.
TEST(JsonOutputTest, LinesHoldNoControlCharacters) {
  struct Case {
    std::string text;
    std::string encoded;  // the string as it stands in the line
  };
  const std::vector<Case> cases = {
      {"Téléchargements/MyChron", "\"Téléchargements/MyChron\""},
      {"a\nb\x1b[2J", "\"a\\nb\\u001b[2J\""},
      {"del\x7f", "\"del\\u007f\""},
      {"c1\xc2\x85\xc2\x9f and \xc2\xa0", "\"c1\\u0085\\u009f and \xc2\xa0\""},
  };
  for (const Case& c : cases) {
    const std::string line = jsonLine({{"path", c.text}});
    EXPECT_EQ(line, "{\"path\":" + c.encoded + "}");
    EXPECT_EQ(nlohmann::json::parse(line).at("path"), c.text);
    EXPECT_EQ(escapeControls(line), line);
  }
  // Bytes that are no UTF-8 become U+FFFD rather than failing.
  EXPECT_EQ(jsonLine({{"path", "a\xff"}}), "{\"path\":\"a\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace vellastra

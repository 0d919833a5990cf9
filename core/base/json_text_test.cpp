#include "core/base/json_text.h"

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace vellastra {
namespace {

// Whatever the text holds, the text is JSON that reads back to it, and
// escaping it for a terminal or a log line leaves it as it is.
TEST(JsonText, HoldsNoControlCharacters) {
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
    const std::string text = jsonText({{"path", c.text}});
    EXPECT_EQ(text, "{\"path\":" + c.encoded + "}");
    EXPECT_EQ(exactJsonText({{"path", c.text}}), text);
    EXPECT_EQ(nlohmann::json::parse(text).at("path"), c.text);
    EXPECT_EQ(escapeControls(text), text);
  }
}

// Bytes that are no UTF-8 become U+FFFD, or make the exact text nothing.
TEST(JsonText, WritesBytesThatAreNotUtf8AsReplacementsOrNotAtAll) {
  EXPECT_EQ(jsonText({{"path", "a\xff"}}), "{\"path\":\"a\xef\xbf\xbd\"}");
  EXPECT_EQ(exactJsonText({{"path", "a\xff"}}), std::nullopt);
  EXPECT_EQ(exactJsonText({{"a", {{"b", "\xc3"}}}}), std::nullopt);
}

}  // namespace
}  // namespace vellastra

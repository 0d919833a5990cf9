#include "desktop/dbus_menu_item.h"

#include <gtest/gtest.h>

#include "desktop/status_menu_model.h"

namespace vellastra {
namespace {

TEST(DBusMenuItemTest, UnderscoresAreDoubledSoThatTheyShow) {
  const std::pair<const char*, const char*> cases[] = {
      {"Downloading a_0003.xrz: 30%", "Downloading a__0003.xrz: 30%"},
      {"a__b_", "a____b__"},
      {"_", "__"},
      {"Quit Vellastra", "Quit Vellastra"},
  };
  for (const auto& [title, label] : cases) {
    EXPECT_EQ(dbusMenuLabel(title), label) << title;
    // And read back the way a host shows them.
    EXPECT_EQ(dbusMenuText(dbusMenuItems({MenuEntry::item(title, MenuAction::about)})),
              std::string(title) + "\n");
  }
}

TEST(DBusMenuItemTest, AMenuAsATrayHostGetsIt) {
  LinkState state;
  state.phase = LinkPhase::silent("10.0.0.7");
  state.last = BridgeSnapshot::Outcome{"Sent a_0001.xrz (2 KB) to x.", false, {}};
  MenuFacts facts;
  facts.startsAtLogin = true;
  facts.clock = [](std::chrono::system_clock::time_point) { return "14:05"; };
  const std::vector<DBusMenuItem> items = dbusMenuItems(menuEntries(state, facts));

  // Ids count up from 1 without gaps.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].id, int(i) + 1);
  // The hint (about two hundred characters) arrives as several lines of at
  // most 52, all dimmed; the headline is not.
  ASSERT_GE(items.size(), 4u);
  EXPECT_TRUE(items[0].enabled);
  EXPECT_FALSE(items[0].action);
  std::size_t detailLines = 0;
  for (std::size_t i = 1; i < items.size() && !items[i].separator; ++i) {
    EXPECT_FALSE(items[i].enabled) << items[i].label;
    EXPECT_LE(items[i].label.size(), 52u) << items[i].label;
    EXPECT_FALSE(items[i].action);
    ++detailLines;
  }
  EXPECT_GE(detailLines, 4u);  // three or more hint lines and the last outcome
  EXPECT_NE(dbusMenuText(items).find("14:05: Sent a_0001.xrz (2 KB) to x.    (dimmed)\n"),
            std::string::npos)
      << dbusMenuText(items);

  const auto text = dbusMenuText(items);
  EXPECT_NE(text.find("\n---\nOpen "), std::string::npos) << text;
  EXPECT_NE(text.find("\nSave New Sessions to Downloads    (dimmed)\n"), std::string::npos);
  EXPECT_NE(text.find("\n[x] Start at Login\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("---\nQuit Vellastra\n")) << text;
  EXPECT_EQ(items.back().action, MenuAction::quit);
}

}  // namespace
}  // namespace vellastra

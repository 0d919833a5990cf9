/*
 * Checks how finished jobs are reported to the user. Two table tests compare whole JobEnding
 * values with the expected English texts. Two more switch to the pseudo language and gather alerts
 * and notices, including ones from the welcome, system integration and Wi-Fi code, to find any
 * text that did not go through the catalogue.
 */
#include "desktop/job_ending.h"

#include <gtest/gtest.h>

#include "core/base/translation_testing.h"
#include "core/link/link_config.h"
#include "desktop/system_integration.h"
#include "desktop/welcome.h"
#include "desktop/wifi_notices.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// The order of these three matters: the files are built from the folder, and constants in one
// source file are initialised from top to bottom.
const fs::path folder = "/home/racer/Downloads/MyChron";
const fs::path first = folder / "a_0001.xrz";
const fs::path second = folder / "a_0002.xrz";

// The number after the file list (3, 5, 1) must not change the ending, as endingOf does not read
// it. The count in "Saved 1 new session" comes from the length of the list instead.
TEST(JobEndingTest, OfSaving) {
  struct Case {
    const char* what;
    SaveResult result;
    JobEnding ending;
  };
  // Each ending lists the paths to reveal, the alert, and the paths for its first button, which
  // stay empty for saves. Where a session was passed over and another was saved, the text is built
  // in two parts: the line "a_0001.xrz: ..." for the failure, then a blank line and the note on
  // the one saved file. With no file saved, the note and its blank line are both left out.
  const Case cases[] = {
      {"saved: the files are shown, no alert",
       {SaveResult::Case::saved, folder, {first, second}, 3, {}, {}},
       {{first, second}, std::nullopt, {}}},
      {"nothing new: the folder itself is shown",
       {SaveResult::Case::saved, folder, {}, 5, {}, {}},
       {{folder}, std::nullopt, {}}},
      {"saved, one passed over: the files are shown and the alert names it",
       {SaveResult::Case::saved,
        folder,
        {second},
        0,
        {},
        {{"a_0001.xrz", "The MyChron sent an empty file for a_0001.xrz."}}},
       {{second},
        Alert{"A session could not be saved",
              "a_0001.xrz: The MyChron sent an empty file for a_0001.xrz.\n\nSaved 1 new session "
              "to Downloads > MyChron. They are in /home/racer/Downloads/MyChron.",
              {},
              {},
              std::nullopt,
              Alert::Kind::warning},
        {}}},
      {"nothing saved, two passed over: the folder is shown, the alert names both",
       {SaveResult::Case::saved,
        folder,
        {},
        1,
        {},
        {{"a_0001.xrz", "The MyChron sent an empty file for a_0001.xrz."},
         {"a_0002.xrz", "The MyChron has no session called a_0002.xrz."}}},
       {{folder},
        Alert{"Some sessions could not be saved",
              "a_0001.xrz: The MyChron sent an empty file for a_0001.xrz.\na_0002.xrz: The MyChron "
              "has no session called a_0002.xrz.",
              {},
              {},
              std::nullopt,
              Alert::Kind::warning},
        {}}},
      {"stopped after one file",
       {SaveResult::Case::failed, folder, {first}, 0, "The MyChron went quiet.", {}},
       {{first},
        Alert{"Saving stopped",
              "The MyChron went quiet.\n\nSaved 1 new session to Downloads > MyChron. They are "
              "in /home/racer/Downloads/MyChron.",
              {},
              {},
              std::nullopt,
              Alert::Kind::failure},
        {}}},
      {"stopped before any file",
       {SaveResult::Case::failed, folder, {}, 0, "Permission denied.", {}},
       {{},
        Alert{"Saving stopped", "Permission denied.", {}, {}, std::nullopt, Alert::Kind::failure},
        {}}},
      {"busy",
       {SaveResult::Case::busy, {}, {}, 0, {}, {}},
       {{},
        Alert{"The MyChron is busy",
              "It is sending a session to " + siteHost + ". Try again when that finishes.",
              {},
              {},
              std::nullopt,
              Alert::Kind::warning},
        {}}},
  };
  // The comparison covers the whole ending, so a path revealed by mistake fails a row just as a
  // wrong text does.
  for (const Case& c : cases) EXPECT_EQ(endingOf(c.result), c.ending) << c.what;
}

// A finished check leaves the first list empty and puts the report in the last one, so that it is
// revealed only when the user asks for it with the first button.
TEST(JobEndingTest, OfTheCheck) {
  const fs::path report = folder / "kartsync-diagnose-20240518-140327.txt";
  // The folder is given in words, its last two names joined by ">". The row with
  // /home/racer/Scaricati/MyChron spells out its own sentence because those names come from the
  // report's path and are not translated.
  const std::string note =
      "\n\nThe report is in Downloads > MyChron. If something failed, send it back with a note of "
      "what you tried.";
  struct Case {
    const char* what;
    CheckResult result;
    JobEnding ending;
  };
  // Rows that stop after the buttons and an empty check box list fewer values than the others and
  // rely on Alert's defaults for the rest, the kind among them; a passed check must match those
  // defaults. The second row has "Result: " twice, to show that the words go from the middle of a
  // verdict as well as from its start: "stopped at step 3. Result: odd." ends up as "stopped at
  // step 3. odd."
  const Case cases[] = {
      {"passed",
       {CheckResult::Case::report,
        report,
        true,
        "Result: everything Vellastra needs works with this MyChron.",
        {}},
       {{},
        Alert{"The connection works",
              "everything Vellastra needs works with this MyChron." + note,
              {"Show Report", "OK"},
              {}},
        {report}}},
      {"stopped part way; every \"Result: \" goes",
       {CheckResult::Case::report, report, false, "Result: stopped at step 3. Result: odd.", {}},
       {{},
        Alert{"The check stopped part way",
              "stopped at step 3. odd." + note,
              {"Show Report", "OK"},
              {},
              std::nullopt,
              Alert::Kind::warning},
        {report}}},
      {"the report is in a localised download folder",
       {CheckResult::Case::report,
        "/home/racer/Scaricati/MyChron/r.txt",
        true,
        "Result: fine.",
        {}},
       {{},
        Alert{"The connection works",
              "fine.\n\nThe report is in Scaricati > MyChron. If something failed, send it back "
              "with a note of what you tried.",
              {"Show Report", "OK"},
              {}},
        {"/home/racer/Scaricati/MyChron/r.txt"}}},
      {"the report could not be written",
       {CheckResult::Case::failed, {}, false, {}, "Disk full."},
       {{},
        Alert{"The check could not run", "Disk full.", {}, {}, std::nullopt, Alert::Kind::failure},
        {}}},
      {"busy",
       {CheckResult::Case::busy, {}, false, {}, {}},
       {{},
        Alert{"The MyChron is busy",
              "It is sending a session. Try the check again when that finishes.",
              {},
              {},
              std::nullopt,
              Alert::Kind::warning},
        {}}},
  };
  // The type of c.result selects the overload for checks.
  for (const Case& c : cases) EXPECT_EQ(endingOf(c.result), c.ending) << c.what;
}

// Every alert and notice goes through the catalogue whole; what the core
// hands it (a failure's sentence, the check's verdict) is given here as a
// text already translated.
TEST(JobEndingTest, EveryAlertIsTranslated) {
  // Must come before the alerts are built, since their texts are translated at that moment and
  // kept as plain strings.
  speakForTesting("pseudo");
  const std::string why = "⟦Ñö röôm léft⟧";
  const PassedOver empty{"a_0001.xrz", why};
  // Chosen to reach each wording of a save's alert: one session passed over with a file saved, two
  // passed over with none, a stop after one file, and busy. The first two differ in the singular
  // and plural title.
  const SaveResult saves[] = {
      {SaveResult::Case::saved, folder, {second}, 0, {}, {empty}},
      {SaveResult::Case::saved, folder, {}, 0, {}, {empty, empty}},
      {SaveResult::Case::failed, folder, {first}, 0, why, {}},
      {SaveResult::Case::busy, {}, {}, 0, {}, {}},
  };
  std::vector<Alert> alerts;
  for (const SaveResult& result : saves) {
    // A save without trouble has no alert, so the optional is tested before it is read. The four
    // results above each give one.
    if (auto alert = endingOf(result).alert) alerts.push_back(*alert);
  }
  // The verdicts keep the English "Result: " in front, which endingOf has to remove; left in, it
  // would stand in the alert untranslated.
  const CheckResult checks[] = {
      {CheckResult::Case::report, folder / "report.txt", true, "Result: ⟦Àll gööd⟧", {}},
      {CheckResult::Case::report, folder / "report.txt", false, "Result: ⟦Ñö löggér⟧", {}},
      {CheckResult::Case::failed, {}, false, {}, why},
      {CheckResult::Case::busy, {}, false, {}, {}},
  };
  // Read without a test, unlike the saves: every case of a check sets an alert.
  for (const CheckResult& result : checks) alerts.push_back(*endingOf(result).alert);
  // Both values of the flag are expected to give a welcome, as the result is read without a test.
  alerts.push_back(welcomeFor({}, false)->alert);
  alerts.push_back(welcomeFor({}, true)->alert);
  alerts.push_back(moveExplanation("/home/racer/build/vellastra"));
  alerts.push_back(loginChangeFailed(why));
  alerts.push_back(loginTurnOnFailed(why));
  alerts.push_back(noTrayAlert());
  for (const Alert& alert : alerts) {
    EXPECT_TRUE(isPseudo(alert.message)) << alert.message;
    // The tray alert's last paragraph is the command to type, as it is.
    std::string informative = alert.informative;
    // Relies on a blank line before the command: without one, rfind gives npos and resize throws.
    if (informative.ends_with("vellastra --headless"))
      informative.resize(informative.rfind("\n\n"));
    // The trimmed copy is what is checked, but a failure prints the full text.
    EXPECT_TRUE(isPseudo(informative)) << alert.informative;
    for (const std::string& button : alert.buttons) EXPECT_TRUE(isPseudo(button)) << button;
    // The check box is optional, and its label is looked at only where there is one.
    if (alert.checkBox) {
      EXPECT_TRUE(isPseudo(*alert.checkBox)) << *alert.checkBox;
    }
  }
  // The credits are a plain string and not an alert, so they are checked apart from the list.
  EXPECT_TRUE(isPseudo(aboutCredits()));
}

TEST(JobEndingTest, EveryNoticeIsTranslated) {
  speakForTesting("pseudo");
  const std::string why = "⟦Ñö àñswér⟧";
  std::vector<Notice> notices;
  // Each of these kinds must give a notice, since the result is read without a test. The network
  // name and the reason are passed in for each of them, whether or not its text uses them.
  for (auto kind : {WifiEvent::Kind::joinFailed, WifiEvent::Kind::back, WifiEvent::Kind::notBack,
                    WifiEvent::Kind::gone}) {
    notices.push_back(*noticeOf(WifiEvent{kind, "AiM-MYC5-4711", why}));
  }
  // For a save, noticeOf returns the notice itself, not an optional. The results cover a file
  // saved, a session passed over, a failure and busy.
  notices.push_back(noticeOf(SaveResult{SaveResult::Case::saved, folder, {first}, 2, {}, {}}));
  notices.push_back(noticeOf(SaveResult{SaveResult::Case::saved, folder, {}, 0, {}, {{"a", why}}}));
  notices.push_back(noticeOf(SaveResult{SaveResult::Case::failed, folder, {}, 0, why, {}}));
  notices.push_back(noticeOf(SaveResult{SaveResult::Case::busy, {}, {}, 0, {}, {}}));
  for (const Notice& notice : notices) {
    EXPECT_TRUE(isPseudo(notice.summary)) << notice.summary;
    // A notice may consist of its summary alone; an empty body has no text to translate.
    if (!notice.body.empty()) {
      EXPECT_TRUE(isPseudo(notice.body)) << notice.body;
    }
  }
}

}  // namespace
}  // namespace vellastra

/*
 * Turns the result of a finished save or check into what the status menu shows: paths to reveal,
 * an alert, or both. Each endingOf starts from an empty JobEnding and fills in just the parts its
 * case needs, so a field left alone means there is nothing to show. The helpers above them build
 * the longer alert texts.
 */
#include "desktop/job_ending.h"

#include <string>

#include "core/base/translation.h"
#include "core/link/link_config.h"
#include "core/sessions/session_folder.h"

namespace vellastra {
namespace {

// Marked here and translated with tr() where it is used, by both endings.
const char* const busyMessage = marked("The MyChron is busy");

// The alert's title already gives the outcome. Each search resumes at the cut, and each cut
// shortens the text, so the loop ends: "Result: a. Result: b." becomes "a. b."
std::string withoutResultWords(std::string verdict) {
  constexpr std::string_view words = "Result: ";
  for (auto at = verdict.find(words); at != std::string::npos; at = verdict.find(words, at)) {
    verdict.erase(at, words.size());
  }
  return verdict;
}

// What was saved before a save stopped or passed over a session, as the
// alert's last paragraph; empty when nothing was.
std::string savedNote(const SaveResult& result) {
  // The note brings its own blank line, so callers append it without checking whether it is empty.
  if (result.files.empty()) return "";
  return "\n\n" +
         savedText(static_cast<std::int64_t>(result.files.size()), 0,
                   standardFolderWords(result.folder)) +
         " " + fillIn(tr("They are in {1}."), {result.folder.string()});
}

// A save that went through but had to pass over sessions of their own
// failure says which, so that none goes missing without a word.
Alert passedOverAlert(const SaveResult& result) {
  std::string text;
  // One line for each session, with the line break put before every entry but the first.
  for (const auto& [name, reason] : result.passedOver) {
    text += (text.empty() ? "" : "\n") + fillIn(tr("{1}: {2}"), {name, reason});
  }
  text += savedNote(result);
  // The count picks the wording: 1 gives "A session", 2 gives "Some sessions".
  const std::string title = trn("A session could not be saved", "Some sessions could not be saved",
                                result.passedOver.size());
  return Alert{title, text, {}, {}, std::nullopt, Alert::Kind::warning};
}

}  // namespace

JobEnding endingOf(const SaveResult& result) {
  JobEnding ending;
  switch (result.kind) {
    case SaveResult::Case::saved:
      ending.reveal = result.files;
      // When there was nothing new to save, the folder stands in for the files, so the user still
      // sees where the sessions are.
      if (ending.reveal.empty()) ending.reveal = {result.folder};
      if (!result.passedOver.empty()) ending.alert = passedOverAlert(result);
      break;
    case SaveResult::Case::failed:
      // No folder stands in here: a save that stopped before its first file reveals nothing.
      ending.reveal = result.files;
      ending.alert =
          Alert{tr("Saving stopped"), result.message + savedNote(result), {}, {}, std::nullopt,
                Alert::Kind::failure};
      break;
    case SaveResult::Case::busy:
      ending.alert = Alert{
          tr(busyMessage),
          fillIn(tr("It is sending a session to {1}. Try again when that finishes."), {siteHost}),
          {},
          {},
          std::nullopt,
          Alert::Kind::warning};
      break;
  }
  return ending;
}

JobEnding endingOf(const CheckResult& result) {
  JobEnding ending;
  switch (result.kind) {
    case CheckResult::Case::failed:
      ending.alert = Alert{tr("The check could not run"), result.message, {}, {}, std::nullopt,
                           Alert::Kind::failure};
      break;
    case CheckResult::Case::busy:
      ending.alert = Alert{tr(busyMessage),
                           tr("It is sending a session. Try the check again when that finishes."),
                           {},
                           {},
                           std::nullopt,
                           Alert::Kind::warning};
      break;
    case CheckResult::Case::report:
      // The title and the kind both follow result.passed, so a check that stopped part way still
      // offers its report, but as a warning.
      ending.alert =
          Alert{result.passed ? tr("The connection works") : tr("The check stopped part way"),
                withoutResultWords(result.verdict) + "\n\n" +
                    fillIn(tr("The report is in {1}. If something failed, send it back "
                              "with a note of what you tried."),
                           {standardFolderWords(result.report.parent_path())}),
                {tr("Show Report"), tr("OK")},
                {},
                std::nullopt,
                result.passed ? Alert::Kind::information : Alert::Kind::warning};
      // Tied to the button's position, not its label: "Show Report" has to stay first in the list
      // above.
      ending.revealOnFirstButton = {result.report};
      break;
  }
  return ending;
}

}  // namespace vellastra

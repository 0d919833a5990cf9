/*
 * Turns Wi-Fi events and save results into the title, body and paths of a desktop notice. Where a
 * finished sentence serves as the title, one closing full stop is dropped.
 */
#include "desktop/wifi_notices.h"

#include "core/base/translation.h"
#include "core/sessions/session_saver.h"

namespace vellastra {

std::optional<Notice> noticeOf(const WifiEvent& event) {
  switch (event.kind) {
    case WifiEvent::Kind::joined: return std::nullopt;
    case WifiEvent::Kind::joinFailed:
      return Notice{fillIn(tr("Could not join {1}"), {event.network}), event.text.shown(), {}};
    case WifiEvent::Kind::back: {
      std::string summary = event.text.shown();
      // "Back on Home Wi-Fi." becomes "Back on Home Wi-Fi". The test also keeps pop_back off an
      // empty string, where it would be undefined.
      if (summary.ends_with('.')) summary.pop_back();
      return Notice{summary, fillIn(tr("Vellastra left {1}."), {event.network}), {}};
    }
    case WifiEvent::Kind::notBack:
      return Notice{
          fillIn(tr("Could not go back from {1}"), {event.network}), event.text.shown(), {}};
    case WifiEvent::Kind::gone:
      return Notice{fillIn(tr("{1} went away"), {event.network}), event.text.shown(), {}};
  }
  return std::nullopt;
}

Notice noticeOf(const SaveResult& result) {
  const std::string folder = folderWords(result.folder);
  if (result.kind == SaveResult::Case::failed) {
    return {tr("Could not save the new sessions"), result.message, result.files};
  }
  if (result.kind == SaveResult::Case::busy) {
    return {tr("Could not save the new sessions"),
            tr("The MyChron was busy with a download; the next time its Wi-Fi appears, Vellastra "
               "tries again."),
            {}};
  }
  std::string summary =
      savedText(static_cast<std::int64_t>(result.files.size()), result.skipped, folder);
  if (summary.ends_with('.')) summary.pop_back();
  std::string body;
  // The line break goes before each entry but the first, so body has no trailing break and stays
  // empty when nothing was passed over.
  for (const auto& [name, reason] : result.passedOver) {
    body += (body.empty() ? "" : "\n") + fillIn(tr("{1}: {2}"), {name, reason});
  }
  std::vector<std::filesystem::path> reveal = result.files;
  // With no new file to point at, the folder itself is revealed.
  if (reveal.empty()) reveal = {result.folder};
  return {summary, body, reveal};
}

}  // namespace vellastra

/*
 * Carries out the two jobs that need the logger to themselves: saving new sessions and checking
 * the connection. Both take the logger through the gate for a limited wait, work on the calling
 * thread and turn exceptions into a result value. Outcomes are also left as a note in the gate, in
 * the user's language, while the log gets English. A check that is busy or fails leaves no note,
 * unlike a save. The helpers above the jobs build those notes and log lines.
 */
#include "app/jobs.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/translation.h"
#include "core/link/device_error.h"
#include "core/link/link_config.h"
#include "core/sessions/my_chron.h"

namespace vellastra {
namespace {

constexpr std::string_view resultPrefix = "Result: ";

// `message` is shown; `english` goes into the log.
SaveResult saveFailed(LoggerGate& gate, const SessionFolder& folder,
                      std::vector<std::filesystem::path> files, const std::string& message,
                      bool linkFailed, const std::string& english) {
  // The note is put together before `files` is moved into the result, because it needs their
  // count. One file saved before the failure gives "Save stopped: ... Saved 1 new session to ...".
  std::string note = fillIn(tr("Save stopped: {1}"), {message});
  if (!files.empty()) {
    note += " " + savedText(static_cast<std::int64_t>(files.size()), 0, folderWords(folder.url()));
  }
  gate.note(note, true, linkFailed);
  Log::warn("app", "save new sessions: " + english);
  return {SaveResult::Case::failed, folder.url(), std::move(files), 0, message, {}};
}

// The save job's log lines; its progress is the gate's transfer.
class SaveJobLog : public SaveObserver {
 public:
  void sameBytesThere(const SessionInfo& info, const std::filesystem::path& location) override {
    // The guard needs a name: it has to live until the line has been built, and a temporary would
    // end at its own semicolon.
    const KeepEnglish forTheLog;
    Log::info("app", sameBytesLine(info, location));
  }
  void saved(const SessionInfo& info, const std::filesystem::path& location,
             std::int64_t bytes) override {
    const KeepEnglish forTheLog;
    Log::info("app", savedLine(info, location, bytes));
  }
  void passedOver(const std::string& name, const DeviceError& why) override {
    Log::warn("app", "save new sessions: passed over " + name + ": " + why.description());
  }
  void notWritten(const std::string& name, const Sentence& reason) override {
    Log::warn("app", "save new sessions: passed over " + name + ": " + reason.english());
  }
};

// The note of a save that went through the list, naming the sessions that
// had to be passed over.
std::string passedOverNote(const SaveResult& result) {
  const auto saved = static_cast<std::int64_t>(result.files.size());
  const std::string folder = folderWords(result.folder);
  const auto& passedOver = result.passedOver;
  if (passedOver.empty()) return savedText(saved, result.skipped, folder);
  // With nothing saved, the sentence about saved and skipped sessions is dropped. Two sessions
  // already there and one passed over give just "Could not save ...".
  std::string note = saved > 0 ? savedText(saved, result.skipped, folder) + " " : "";
  // A single session is named with its reason, which brings its own full stop. Several are listed
  // by name alone; their reasons are in the log.
  if (passedOver.size() == 1) {
    return note + fillIn(tr("Could not save {1}: {2}"),
                         {passedOver.front().name, passedOver.front().reason});
  }
  note +=
      fillIn(trn("Could not save {1} session:", "Could not save {1} sessions:", passedOver.size()),
             {std::to_string(passedOver.size())});
  for (std::size_t i = 0; i < passedOver.size(); ++i) {
    note += (i == 0 ? " " : ", ") + passedOver[i].name;
  }
  return note + ".";
}

// The same, followed by the sessions whose size disagreed with the list.
std::string savedNote(const SaveResult& result, const std::vector<SizeDisagreement>& sizes) {
  std::string note = passedOverNote(result);
  if (!sizes.empty()) note += " " + sizeDisagreementSentence(sizes);
  return note;
}

// The folder could not be made; what() is the English of `sentence`.
struct FolderNotMade : std::runtime_error {
  // Carries the whole Sentence, so that the catch in saveNewSessions() can show the translation
  // and log the English. That catch has to stand before the one for std::exception, which would
  // match this type too.
  explicit FolderNotMade(Sentence text) : std::runtime_error(text.english()), sentence(text) {}
  Sentence sentence;
};

// The folder, created when missing; a failure says so in a sentence.
void createFolder(const SessionFolder& folder) {
  try {
    folder.create();
  } catch (const std::filesystem::filesystem_error& error) {
    throw FolderNotMade(folderFailureText(folder.url(), error));
  }
}

}  // namespace

std::string folderWords(const std::filesystem::path& folder) {
  // A trailing slash leaves a path without a file name, and parent_path() takes it off: "/a/./b/"
  // becomes "/a/b/" and then "/a/b". The two paths are compared as text, so a symbolic link to the
  // standard folder counts as another folder.
  const auto plain = [](const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
  };
  const std::filesystem::path standard = standardSessionFolderPath();
  if (plain(folder) == plain(standard)) return standardFolderWords(standard);
  return folder.string();
}

SaveResult saveNewSessions(LoggerGate& gate, const SessionFolder& folder, double waiting) {
  // Declared outside the try block so that the handlers can still report the files saved before an
  // exception.
  SaveTally tally;
  try {
    // Before the logger is taken: a folder that cannot be made holds nobody up.
    createFolder(folder);
    SaveJobLog log;
    // An empty result means that the logger did not come free within `waiting`. The closure
    // returns true just so that a finished save differs from that.
    auto done =
        gate.withLogger({UseKind::save}, waiting, [&](const std::shared_ptr<MyChron>& client) {
          SessionSaver saver(
              *client, folder, log,
              [&gate](const SessionInfo& info, MyChron& through, const TransferProgressFn&) {
                // The progress function goes unused, since the gate reports this download itself.
                return gate.download(info, through);
              });
          saver.saveNew(tally);
          return true;
        });
    if (!done) {
      gate.note(
          fillIn(tr("The MyChron was busy with a download for {1}. Try again when it finishes."),
                 {siteHost}),
          true);
      return {SaveResult::Case::busy, {}, {}, 0, {}, {}};
    }
    SaveResult result{SaveResult::Case::saved, folder.url(), std::move(tally.saved),
                      tally.alreadyThere,      {},           std::move(tally.passedOver)};
    // The note reads the lists from `result`, as they have been moved out of `tally`; the size
    // disagreements stayed behind. A session passed over marks the note as failed, though the
    // result's kind remains `saved`.
    gate.note(savedNote(result, tally.sizeDisagreements), !result.passedOver.empty());
    return result;
  } catch (const DeviceError& error) {
    // Of the four handlers, this one alone can blame the link. The others pass false, because a
    // folder or a full disk says nothing about the connection.
    return saveFailed(gate, folder, std::move(tally.saved), error.shown(), error.concernsTheLink(),
                      error.description());
  } catch (const std::filesystem::filesystem_error& error) {
    const Sentence text = folderFailureText(folder.url(), error);
    return saveFailed(gate, folder, std::move(tally.saved), text.shown(), false, text.english());
  } catch (const FolderNotMade& error) {
    return saveFailed(gate, folder, std::move(tally.saved), error.sentence.shown(), false,
                      error.what());
  } catch (const std::exception& error) {
    return saveFailed(gate, folder, std::move(tally.saved), error.what(), false, error.what());
  }
}

std::string checkVerdict(const std::vector<std::string>& lines) {
  auto line = std::find_if(lines.rbegin(), lines.rend(),
                           [](const std::string& l) { return l.starts_with("Result:"); });
  return line == lines.rend() ? "Result: see the report." : *line;
}

CheckResult runConnectionCheck(LoggerGate& gate, const SessionFolder& folder, double waiting,
                               SightingLimits options) {
  std::optional<std::shared_ptr<Diagnose>> check;
  std::filesystem::path report;
  try {
    // The client goes unused: Diagnose works from the gate's configuration, and the logger is held
    // to keep other uses away meanwhile.
    check = gate.withLogger({UseKind::check}, waiting, [&](const std::shared_ptr<MyChron>&) {
      auto diagnose = std::make_shared<Diagnose>(gate.config(), options);
      diagnose->echo = {};
      diagnose->run();
      return diagnose;
    });
    if (!check) return {CheckResult::Case::busy, {}, false, {}, {}};
    // The logger is free again by now, so writing the report holds nobody up. A failure to write
    // lands in the handler below, which leaves no note.
    report = (*check)->saveReport(folder.url(), std::chrono::system_clock::now());
  } catch (const std::exception& error) {
    return {CheckResult::Case::failed, {}, false, {}, error.what()};
  }
  std::string verdict = checkVerdict((*check)->lines());
  const std::optional<DiagnoseVerdict>& outcome = (*check)->verdict();
  // A check without a verdict counts as not passed.
  const bool passed = outcome && outcome->passed;
  if (passed) {
    gate.note(tr("Connection check passed."), false);
  } else {
    // checkVerdict() accepts "Result:" without the space, which at 7 characters is shorter than
    // the prefix of 8. The size test keeps substr() from throwing then and leaves `rest` empty.
    // "Result: stopped at step 3." gives "stopped at step 3."
    std::string rest =
        verdict.size() > resultPrefix.size() ? verdict.substr(resultPrefix.size()) : "";
    // A check that stopped part way found the link wanting.
    gate.note(fillIn(tr("Connection check: {1}"), {rest}), true, true);
  }
  return {CheckResult::Case::report, report, passed, verdict, {}};
}

}  // namespace vellastra

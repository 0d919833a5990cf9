/*
 * Fetches sessions through a MyChron client and writes them to a folder, keeping a tally that
 * saveSummary turns into a closing line. Both public methods create the folder first and then pass
 * one session at a time to save(), which downloads, reports and stores it.
 */
#include "cli/session_saver.h"

#include <algorithm>
#include <exception>

#include "core/base/text.h"

namespace vellastra {
namespace {

std::string sessions(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " session" : " sessions");
}

void skip(Console& console, SaveTally& tally, const std::string& name, const DeviceError& error) {
  console.line("skipped " + name + ": " + error.description());
  tally.skipped.push_back(name);
}

}  // namespace

std::string saveSummary(const SaveTally& tally, const std::filesystem::path& folder) {
  const auto saved = static_cast<std::int64_t>(tally.saved.size());
  const auto skipped = static_cast<std::int64_t>(tally.skipped.size());
  std::string text;
  if (saved > 0) {
    text = "Saved " + std::to_string(saved) + " new " + (saved == 1 ? "session" : "sessions") +
           " to " + folder.string() + ".";
  } else if (skipped > 0) {
    // Tested before `present`: with one session skipped and five present, "every session is
    // already in" would be untrue.
    text = "Nothing saved.";
  } else if (tally.present > 0) {
    text = "Nothing new: every session is already in " + folder.string() + ".";
  } else {
    text = "The MyChron has no sessions.";
  }
  if (skipped > 0) text += " " + sessions(skipped) + " could not be saved.";
  return text;
}

SessionSaver::SessionSaver(MyChron& client, SessionFolder folder, Console& console)
    : client_(client), folder_(std::move(folder)), console_(console), reporter_(console) {
  // The handler holds `this`, so it must not outlive the saver.
  client_.onBackOff = [this](double seconds) { reporter_.reconnecting(seconds); };
}

// The client lives on after the saver and would otherwise call into a destroyed reporter.
SessionSaver::~SessionSaver() { client_.onBackOff = nullptr; }

SaveTally SessionSaver::download(const std::vector<std::string>& names) {
  SaveTally tally;
  folder_.create();
  for (const std::string& name : names) {
    SessionInfo info;
    try {
      info = client_.session(name);
    } catch (const DeviceError& error) {
      if (!error.concernsOneFile()) throw;
      skip(console_, tally, name, error);
      continue;
    }
    save(info, tally);
  }
  return tally;
}

SaveTally SessionSaver::saveNew() {
  SaveTally tally;
  folder_.create();
  for (const SessionInfo& info : inSequence(client_.listSessions())) {
    if (folder_.existing(info)) {
      ++tally.present;
      continue;
    }
    save(info, tally);
  }
  return tally;
}

void SessionSaver::save(const SessionInfo& info, SaveTally& tally) {
  Bytes bytes;
  reporter_.begin(info);
  try {
    bytes = client_.download(
        info, [this](std::int64_t held, std::int64_t total) { reporter_.progress(held, total); });
  } catch (const DeviceError& error) {
    reporter_.end();
    // Checked before concernsOneFile, so that a stop ends the run and is not tallied as a skipped
    // session.
    if (error.kind() == DeviceError::Case::cancelled) {
      console_.line("stopped: " + info.name + " was not saved");
      throw;
    }
    if (!error.concernsOneFile()) throw;
    skip(console_, tally, info.name, error);
    return;
  } catch (...) {
    // The progress display is ended on every way out, and before any line is printed.
    reporter_.end();
    throw;
  }
  reporter_.end();
  // Outside the try block: a disk error ends the run instead of skipping the session.
  const auto location = folder_.save(bytes, info.name);
  tally.saved.push_back(location);
  console_.line("saved " + info.name + " (" + humanBytes(static_cast<std::int64_t>(bytes.size())) +
                ") to " + location.string());
}

}  // namespace vellastra

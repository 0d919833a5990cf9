#include "core/sessions/session_saver.h"

#include <utility>

namespace vellastra {
namespace {

std::string sessions(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " session" : " sessions");
}

}  // namespace

SessionSaver::SessionSaver(MyChron& client, SessionFolder folder, SaveObserver& observer,
                           SessionFetch fetch)
    : client_(client), folder_(std::move(folder)), observer_(observer), fetch_(std::move(fetch)) {
  if (!fetch_) {
    fetch_ = [](const SessionInfo& info, MyChron& through, const TransferProgressFn& progress) {
      return through.download(info, progress);
    };
  }
  client_.onBackOff = [this](const BackOff& backOff) { observer_.reconnecting(backOff); };
}

SessionSaver::~SessionSaver() { client_.onBackOff = nullptr; }

void SessionSaver::saveNew(SaveTally& tally) {
  folder_.create();
  for (const SessionInfo& info : inSequence(client_.listSessions())) {
    if (const auto location = folder_.existing(info)) {
      ++tally.alreadyThere;
      observer_.alreadyThere(info, *location);
      continue;
    }
    save(info, tally);
  }
}

SaveTally SessionSaver::saveNew() {
  SaveTally tally;
  saveNew(tally);
  return tally;
}

SaveTally SessionSaver::download(const std::vector<std::string>& names) {
  SaveTally tally;
  folder_.create();
  for (const std::string& name : names) {
    SessionInfo info;
    try {
      info = client_.session(name);
    } catch (const DeviceError& error) {
      if (!error.concernsOneFile()) throw;
      passOver(name, error, tally);
      continue;
    }
    save(info, tally);
  }
  return tally;
}

void SessionSaver::save(const SessionInfo& info, SaveTally& tally) {
  Bytes bytes;
  observer_.downloading(info);
  try {
    bytes = fetch_(info, client_, [this](std::int64_t held, std::int64_t total) {
      observer_.progress(held, total);
    });
  } catch (const DeviceError& error) {
    observer_.downloadEnded(info);
    if (error.kind() == DeviceError::Case::cancelled) {
      observer_.stopped(info);
      throw;
    }
    // A session the logger cannot send does not hold up the others; a
    // failure of the link itself ends the run.
    if (!error.concernsOneFile()) throw;
    passOver(info.name, error, tally);
    return;
  } catch (...) {
    observer_.downloadEnded(info);
    throw;
  }
  observer_.downloadEnded(info);
  const auto location = folder_.save(bytes, info.name);
  tally.saved.push_back(location);
  observer_.saved(info, location, static_cast<std::int64_t>(bytes.size()));
}

void SessionSaver::passOver(const std::string& name, const DeviceError& error, SaveTally& tally) {
  tally.passedOver.push_back({name, error.description()});
  observer_.passedOver(name, error);
}

std::string savedText(std::int64_t saved, std::int64_t alreadyThere, const std::string& folder) {
  if (saved == 1) return "Saved 1 new session to " + folder + ".";
  if (saved != 0) return "Saved " + std::to_string(saved) + " new sessions to " + folder + ".";
  if (alreadyThere != 0) return "Nothing new: every session is already in " + folder + ".";
  return "The MyChron has no sessions.";
}

std::string saveSummary(const SaveTally& tally, const std::filesystem::path& folder) {
  const auto saved = static_cast<std::int64_t>(tally.saved.size());
  const auto passedOver = static_cast<std::int64_t>(tally.passedOver.size());
  std::string text = saved == 0 && passedOver > 0
                         ? "Nothing saved."
                         : savedText(saved, tally.alreadyThere, folder.string());
  if (passedOver > 0) text += " " + sessions(passedOver) + " could not be saved.";
  return text;
}

}  // namespace vellastra

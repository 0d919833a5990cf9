#include "core/sessions/session_saver.h"
#include "core/base/translation.h"

#include <optional>
#include <system_error>
#include <utility>

#include "core/base/text.h"

namespace vellastra {

// The client keeps a callback that points at this saver, so the saver must stay at its address
// while the callback is set, and a client can report to one saver at a time.
SessionSaver::SessionSaver(MyChron& client, SessionFolder folder, SaveObserver& observer,
                           SessionFetch fetch)
    : client_(client), folder_(std::move(folder)), observer_(observer), fetch_(std::move(fetch)) {
  // The member is tested, not the parameter, which has been moved from by now.
  if (!fetch_) {
    fetch_ = [](const SessionInfo& info, MyChron& through, const TransferProgressFn& progress) {
      return through.download(info, progress);
    };
  }
  client_.onBackOff = [this](const BackOff& backOff) { observer_.reconnecting(backOff); };
}

// The client outlives the saver, and its callback would otherwise be left with a dangling this.
SessionSaver::~SessionSaver() { client_.onBackOff = nullptr; }

void SessionSaver::saveNew(SaveTally& tally, const Due& due) {
  folder_.create();
  // A run may write nothing (every session is there), and a crashed save's
  // file, room taken for its whole size, would then stay for ever.
  folder_.removeLeftovers();
  for (const SessionInfo& info : inSequence(client_.listSessions())) {
    if (const auto location = folder_.existing(info)) {
      ++tally.alreadyThere;
      observer_.alreadyThere(info, *location);
    } else if (due && !due(info)) {
      tally.heldBack.push_back(info.name);
    } else {
      save(info, tally, SameBytes::areTheCopy);
    }
  }
}

SaveTally SessionSaver::saveNew() {
  // This tally is lost when the run throws; a caller that needs the partial result passes its own
  // to the other overload.
  SaveTally tally;
  saveNew(tally);
  return tally;
}

SaveTally SessionSaver::download(const std::vector<std::string>& names) {
  SaveTally tally;
  folder_.create();
  folder_.removeLeftovers();
  for (const std::string& name : names) {
    SessionInfo info;
    try {
      info = client_.session(name);
    } catch (const DeviceError& error) {
      if (!error.concernsOneFile()) throw;
      passOver(name, error, tally);
      continue;
    }
    save(info, tally, SameBytes::getANewCopy);
  }
  return tally;
}

// Two rules meet here. A new session gets its temporary file, with room for
// its listed size, before it is asked for, so that a folder that takes no
// files fails before a byte is fetched. A session that may be saved already
// (the folder has a file under its name or a numbered one, and the list's
// size could not show that it is the session: no size, or another) is
// fetched first and compared with those files from memory, so that a session
// already there takes no temporary file, no room and no flush; on a nearly
// full folder it would otherwise fail for want of room it never needs and end
// the run before the new sessions behind it. So only a session that has such
// a file and turns out to be new is fetched before the folder has shown that
// it takes files. `download` always makes a new copy, so it begins first.
void SessionSaver::save(const SessionInfo& info, SaveTally& tally, SameBytes same) {
  const bool mayBeThere = same == SameBytes::areTheCopy && folder_.mayHold(info.name);
  std::optional<PendingSave> pending;
  if (!mayBeThere && !begin(info, info.bytes, pending, tally)) return;
  const std::optional<Bytes> bytes = fetch(info, tally);
  if (!bytes) return;
  if (mayBeThere) {
    // Files under final names are always whole, so no lock is needed to
    // find the same bytes; finish() looks again, locked, before it moves.
    if (const auto copy = folder_.sameBytes(info.name, *bytes)) {
      sameBytesThere(info, *copy, tally);
      return;
    }
    if (!begin(info, std::nullopt, pending, tally)) return;
  }
  const std::optional<SavedFile> file = finish(info, *pending, *bytes, same, tally);
  if (!file) return;
  if (file->alreadyThere) {
    sameBytesThere(info, file->location, tally);
    return;
  }
  const auto arrived = static_cast<std::int64_t>(bytes->size());
  tally.saved.push_back(file->location);
  if (info.bytes && *info.bytes != arrived) {
    tally.sizeDisagreements.push_back({info.name, *info.bytes, arrived});
  }
  observer_.saved(info, file->location, arrived);
}

std::optional<SavedFile> SessionSaver::finish(const SessionInfo& info, PendingSave& pending,
                                              ByteView bytes, SameBytes same, SaveTally& tally) {
  try {
    return pending.finish(bytes, same,
                          {folderWaitSeconds, [this] { return client_.isCancelled(); }});
  } catch (const std::filesystem::filesystem_error& error) {
    // A stop while the folder was waited for ends the run as a stop during
    // the download does.
    if (error.code() == std::errc::operation_canceled && client_.isCancelled()) {
      observer_.stopped(info);
      throw DeviceError::cancelled(stoppedSentence());
    }
    if (!fileErrorConcernsOneSession(error.code())) throw;
    passOver(info.name, error, tally);
    return std::nullopt;
  }
}

void SessionSaver::sameBytesThere(const SessionInfo& info, const std::filesystem::path& location,
                                  SaveTally& tally) {
  ++tally.alreadyThere;
  observer_.sameBytesThere(info, location);
}

bool SessionSaver::begin(const SessionInfo& info, std::optional<std::int64_t> expectedBytes,
                         std::optional<PendingSave>& pending, SaveTally& tally) {
  try {
    pending.emplace(folder_.begin(info.name, expectedBytes));
    return true;
  } catch (const std::filesystem::filesystem_error& error) {
    if (!fileErrorConcernsOneSession(error.code())) throw;
    passOver(info.name, error, tally);
    return false;
  }
}

std::optional<Bytes> SessionSaver::fetch(const SessionInfo& info, SaveTally& tally) {
  observer_.downloading(info);
  Bytes bytes;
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
    return std::nullopt;
  } catch (...) {
    observer_.downloadEnded(info);
    throw;
  }
  observer_.downloadEnded(info);
  return bytes;
}

void SessionSaver::passOver(const std::string& name, const DeviceError& error, SaveTally& tally) {
  tally.passedOver.push_back({name, error.shown()});
  observer_.passedOver(name, error);
}

void SessionSaver::passOver(const std::string& name, const std::filesystem::filesystem_error& error,
                            SaveTally& tally) {
  const Sentence reason = folderFailureText(folder_.url(), error);
  tally.passedOver.push_back({name, reason.shown()});
  observer_.notWritten(name, reason);
}

std::string sizeDisagreementText(const SizeDisagreement& disagreement) {
  return fillIn(
      tr("{1}: {2} arrived, the list said {3}"),
      {disagreement.name, shownBytes(disagreement.arrived), shownBytes(disagreement.listed)});
}

std::string sizeDisagreementSentence(const std::vector<SizeDisagreement>& disagreements) {
  if (disagreements.empty()) return "";
  if (disagreements.size() == 1) return sizeDisagreementText(disagreements.front()) + ".";
  std::string text = fillIn(tr("{1} sessions arrived with another size than the list said:"),
                            {std::to_string(disagreements.size())});
  for (std::size_t i = 0; i < disagreements.size(); ++i) {
    text += (i == 0 ? " " : "; ") + sizeDisagreementText(disagreements[i]);
  }
  return text + ".";
}

std::string savedLine(const SessionInfo& info, const std::filesystem::path& location,
                      std::int64_t bytes) {
  if (info.bytes && *info.bytes != bytes) {
    return fillIn(tr("saved {1} ({2}) to {3} (the list said {4})"),
                  {info.name, shownBytes(bytes), location.string(), shownBytes(*info.bytes)});
  }
  return fillIn(tr("saved {1} ({2}) to {3}"), {info.name, shownBytes(bytes), location.string()});
}

std::string sameBytesLine(const SessionInfo& info, const std::filesystem::path& location) {
  return fillIn(tr("{1} was saved already: {2} has the same bytes"),
                {info.name, location.string()});
}

std::string savedText(std::int64_t saved, std::int64_t alreadyThere, const std::string& folder) {
  if (saved != 0) {
    return fillIn(trn("Saved {1} new session to {2}.", "Saved {1} new sessions to {2}.",
                      static_cast<std::uint64_t>(saved)),
                  {std::to_string(saved), folder});
  }
  if (alreadyThere != 0)
    return fillIn(tr("Nothing new: every session is already in {1}."), {folder});
  return tr("The MyChron has no sessions.");
}

}  // namespace vellastra

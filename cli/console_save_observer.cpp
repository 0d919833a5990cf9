/*
 * Turns the events of a save into what kartsync prints: lines for a person, one JSON document at
 * the end, or a JSON line per event. Download events go straight to the reporter, while outcome
 * events branch on output_, which is set once at construction. With jsonResult the outcomes gather
 * in saved_ and passedOver_ until saveJson() joins them with the tally, so that call belongs after
 * the run. saveSummary() needs no observer and works from the tally alone.
 */
#include "cli/console_save_observer.h"

#include "cli/json_output.h"
#include "core/base/text.h"
#include "core/base/translation.h"

namespace vellastra {

// "listedBytes" is left out, not null, when the list gave no size. When it gave one, the key is
// there even if both sizes agree, so a reader has to compare them.
nlohmann::json savedJson(const SessionInfo& info, const std::filesystem::path& location,
                         std::int64_t bytes) {
  nlohmann::json j = {{"name", info.name}, {"path", location.string()}, {"bytes", bytes}};
  // A size that disagrees with the list is for the reader to see.
  if (info.bytes) j["listedBytes"] = *info.bytes;
  return j;
}

namespace {

// The JSON's message is English whatever the user's language.
std::string englishSizeDisagreement(const SizeDisagreement& disagreement) {
  // Has to be a named local: a temporary would be gone at the end of its own statement, before the
  // sentence is built.
  const KeepEnglish forJson;
  return sizeDisagreementText(disagreement);
}

}  // namespace

nlohmann::json sizeDisagreementsJson(const std::vector<SizeDisagreement>& disagreements) {
  // Starts as an array so that no disagreements come out as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const SizeDisagreement& d : disagreements) {
    list.push_back({{"name", d.name},
                    {"bytes", d.arrived},
                    {"listedBytes", d.listed},
                    {"message", englishSizeDisagreement(d)}});
  }
  return list;
}

ConsoleSaveObserver::ConsoleSaveObserver(Console& console, SaveOutput output)
    : console_(console), output_(output), reporter_(console) {}

void ConsoleSaveObserver::downloading(const SessionInfo& info) { reporter_.begin(info); }

void ConsoleSaveObserver::progress(std::int64_t held, std::int64_t total) {
  reporter_.progress(held, total);
}

void ConsoleSaveObserver::reconnecting(const BackOff& backOff) { reporter_.reconnecting(backOff); }

void ConsoleSaveObserver::downloadEnded(const SessionInfo&) { reporter_.end(); }

// In lines mode this goes through report(), so a quiet run drops it; an event goes through line()
// and is written even then.
void ConsoleSaveObserver::sameBytesThere(const SessionInfo& info,
                                         const std::filesystem::path& location) {
  switch (output_) {
    case SaveOutput::lines: console_.report(sameBytesLine(info, location)); break;
    case SaveOutput::jsonResult: break;  // counted in "alreadyThere"
    case SaveOutput::jsonEvents:
      console_.line(eventLine("alreadyThere", {{"name", info.name}, {"path", location.string()}}));
      break;
  }
}

void ConsoleSaveObserver::saved(const SessionInfo& info, const std::filesystem::path& location,
                                std::int64_t bytes) {
  switch (output_) {
    case SaveOutput::lines: console_.report(savedLine(info, location, bytes)); break;
    case SaveOutput::jsonResult: saved_.push_back(savedJson(info, location, bytes)); break;
    case SaveOutput::jsonEvents:
      console_.line(eventLine("saved", savedJson(info, location, bytes)));
      break;
  }
}

// Uses error(), which a quiet run keeps. In JSON the name is added to the object that errorJson()
// makes of the error.
void ConsoleSaveObserver::passedOver(const std::string& name, const DeviceError& why) {
  nlohmann::json j = errorJson(why);
  j["name"] = name;
  switch (output_) {
    case SaveOutput::lines:
      console_.error(fillIn(tr("skipped {1}: {2}"), {name, why.shown()}));
      break;
    case SaveOutput::jsonResult: passedOver_.push_back(j); break;
    case SaveOutput::jsonEvents: console_.line(eventLine("passedOver", j)); break;
  }
}

// Shares the passedOver_ array and the "passedOver" event with passedOver(), so a reader of the
// JSON tells the two apart by the error's content. The JSON takes the English reason, the console
// the shown one.
void ConsoleSaveObserver::notWritten(const std::string& name, const Sentence& reason) {
  nlohmann::json j = errorJson("folder", reason.english());
  j["name"] = name;
  switch (output_) {
    case SaveOutput::lines:
      console_.error(fillIn(tr("skipped {1}: {2}"), {name, reason.shown()}));
      break;
    case SaveOutput::jsonResult: passedOver_.push_back(j); break;
    case SaveOutput::jsonEvents: console_.line(eventLine("passedOver", j)); break;
  }
}

// The JSON forms get nothing from this call: no event is written and neither array grows.
void ConsoleSaveObserver::stopped(const SessionInfo& info) {
  if (output_ == SaveOutput::lines) {
    console_.error(fillIn(tr("stopped: {1} was not saved"), {info.name}));
  }
}

// Draws on two sources: the arrays, which fill only with SaveOutput::jsonResult, and the tally.
// With another output both arrays would be empty whatever the tally holds.
nlohmann::json ConsoleSaveObserver::saveJson(const SaveTally& tally,
                                             const std::filesystem::path& folder) const {
  return {{"folder", folder.string()},
          {"saved", saved_},
          {"alreadyThere", tally.alreadyThere},
          {"passedOver", passedOver_},
          {"sizeDisagreements", sizeDisagreementsJson(tally.sizeDisagreements)}};
}

std::string saveSummary(const SaveTally& tally, const std::filesystem::path& folder) {
  const auto saved = static_cast<std::int64_t>(tally.saved.size());
  const auto passedOver = static_cast<std::int64_t>(tally.passedOver.size());
  // With nothing saved, savedText() would speak of nothing new, which hides a failure. So 0 saved,
  // 4 already there and 1 held back gives "Nothing saved." and then the sentence on the one that
  // waits.
  std::string text = saved == 0 && (passedOver > 0 || !tally.heldBack.empty())
                         ? tr("Nothing saved.")
                         : savedText(saved, tally.alreadyThere, folder.string());
  if (passedOver > 0) {
    // The count goes in twice: as a number to choose singular or plural, and as text to fill {1}.
    // The leading space parts the sentence from the one before.
    text += " " + fillIn(trn("{1} session could not be saved.", "{1} sessions could not be saved.",
                             static_cast<std::uint64_t>(passedOver)),
                         {std::to_string(passedOver)});
  }
  if (!tally.heldBack.empty()) {
    const auto heldBack = tally.heldBack.size();
    text += " " + fillIn(trn("{1} session waits to be tried again.",
                             "{1} sessions wait to be tried again.", heldBack),
                         {std::to_string(heldBack)});
  }
  if (!tally.sizeDisagreements.empty()) {
    text += " " + sizeDisagreementSentence(tally.sizeDisagreements);
  }
  return text;
}

}  // namespace vellastra

// The session list parser on any bytes: it never fails, keeps only rows that
// name a session file, accounts for every data line, stores no empty text,
// and each session it keeps survives the bridge's JSON form unchanged.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/sessions/session_info.h"
#include "core/sessions/session_json.h"
#include "core/sessions/session_list.h"

namespace {

using namespace vellastra;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkNotEmpty(const std::optional<std::string>& field) { check(!field || !field->empty()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SessionListParse parse = parseSessionList(ByteView(data, size));
  check(parse.rows >= 0 && parse.skipped >= 0);
  check(static_cast<std::int64_t>(parse.sessions.size()) + parse.skipped == parse.rows);
  if (parse.header) check(!parse.header->empty());
  for (const SessionInfo& info : parse.sessions) {
    check(isSessionFileName(info.name));
    for (const auto* field : {&info.date, &info.time, &info.bestLap, &info.track, &info.driver,
                              &info.vehicle, &info.championship}) {
      checkNotEmpty(*field);
    }
    check(sessionInfoFromJson(toJson(info)) == info);
  }
  return 0;
}

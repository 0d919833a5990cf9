// The bridge's JSON form of a session read back from any text: either a clear
// std::invalid_argument, or a session whose own JSON form reads back the same.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/sessions/session_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellastra;
  const nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  try {
    const SessionInfo info = sessionInfoFromJson(json);
    if (!(sessionInfoFromJson(toJson(info)) == info)) std::abort();
    (void)toJson(info).dump();
  } catch (const std::invalid_argument&) {
    // the one way it may fail
  }
  return 0;
}

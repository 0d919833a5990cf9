#pragma once

#include <string>
#include <vector>

#include "core/sessions/session_info.h"

namespace vellastra {

// The sessions as an aligned table for a terminal: a heading line, then one
// line per session in the list's order, columns two spaces apart. What the
// list left out shows as "-"; laps and size are aligned to the right.
std::vector<std::string> sessionTable(const std::vector<SessionInfo>& sessions);

}  // namespace vellastra

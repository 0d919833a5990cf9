#pragma once

#include "core/sandbox/sandbox_policy.h"

namespace vellastra {

// What joining a logger's Wi-Fi and coming back keep using once a program is
// contained: the system bus, where NetworkManager is, and the return file's
// folder (made now, since the sandbox lets in only a folder that is there).
void letInTheWifi(SandboxPlaces& places);

}  // namespace vellastra

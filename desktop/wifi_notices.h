#pragma once

#include <optional>

#include "app/jobs.h"
#include "app/wifi_joiner.h"
#include "desktop/desktop_platform.h"

namespace vellastra {

// The notification of a Wi-Fi event, for those the user is told of: a join
// that failed, the way back taken or failed, the network gone. Nothing for a
// join that went through: the tray's icon shows that.
std::optional<Notice> noticeOf(const WifiEvent& event);

// The notification of a save that ran without the user asking at that
// moment, when the MyChron's Wi-Fi appeared.
Notice noticeOf(const SaveResult& result);

}  // namespace vellastra

#pragma once
#include "bridge/Json.h"
#include "platform/Notifications.h"

namespace kv::notifications {

enum class Importance { none, min, low, defaultImportance, high, max };

// A channel's importance as a page gives it: an integer 0-5 or a name in any case; anything else
// is `high`.
Importance importanceFrom(const bridge::Json& value);

// How prominently the desktop shows a notification of that importance.
platform::NotificationPriority priorityOf(Importance importance);

}  // namespace kv::notifications

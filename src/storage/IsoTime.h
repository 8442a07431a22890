#pragma once
#include <string>
#include <utility>

#include "core/Clock.h"

namespace kv {

// UTC in ISO 8601 extended form: "2025-03-01T09:05:03.007Z", with three more digits of
// microseconds when they are not zero ("2025-03-01T09:05:03.007123Z").
std::string formatUtcIso(WallTime t);
// The same form in local time, without a zone letter.
std::string formatLocalIso(WallTime t);

}  // namespace kv

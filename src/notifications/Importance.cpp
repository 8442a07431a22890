/*
 * Maps a loosely typed JSON importance to the enum, and the enum to the platform's coarser
 * priority. Input that is not recognised ends up as high and raises no error.
 */
#include "notifications/Importance.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace kv::notifications {
namespace {

// Indexed by numeric level and parallel to kNames, so both tables must keep the same order.
constexpr std::array<Importance, 6> kByLevel{Importance::none, Importance::min,
                                             Importance::low,  Importance::defaultImportance,
                                             Importance::high, Importance::max};
constexpr std::array<std::string_view, 6> kNames{"none", "min", "low", "default", "high", "max"};

}  // namespace

Importance importanceFrom(const bridge::Json& value) {
  if (value.is_number_integer()) {
    const auto level = value.get<long long>();
    // Level 3 gives defaultImportance; -1 and 6 fall outside the table and give high. A 3.0 is not
    // an integer in JSON terms and also ends as high.
    if (level >= 0 && level < static_cast<long long>(kByLevel.size())) return kByLevel[static_cast<std::size_t>(level)];
    return Importance::high;
  }
  if (value.is_string()) {
    std::string name = value.get<std::string>();
    // The unsigned char parameter matters: tolower is undefined for negative values, which
    // non-ASCII bytes could be.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (name == kNames[i]) return kByLevel[i];
    }
  }
  return Importance::high;
}

platform::NotificationPriority priorityOf(Importance importance) {
  using P = platform::NotificationPriority;
  switch (importance) {
    case Importance::none:
    case Importance::min:
    case Importance::low:
      return P::low;
    case Importance::defaultImportance:
      return P::normal;
    case Importance::high:
      return P::high;
    case Importance::max:
      return P::urgent;
  }
  return P::high;
}

}  // namespace kv::notifications

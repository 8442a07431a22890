/*
 * Turns a wall-clock time into ISO 8601 text, in UTC or local time. The time is split into whole
 * seconds for the calendar fields and a microsecond rest for the fraction.
 */
#include "storage/IsoTime.h"

#include <cstdio>
#include <ctime>

namespace kv {

namespace {

// Seconds since the epoch and the microseconds within that second, also before 1970.
std::pair<std::time_t, long long> split(WallTime t) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(us / 1'000'000);
  long long frac = us % 1'000'000;
  // Division rounds toward zero, so a time before 1970 can leave a negative rest: -1 microsecond
  // becomes second -1 with a rest of 999999.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  return {secs, frac};
}

std::string format(const std::tm& tm, long long frac, const char* zone) {
  char buf[64];
  const int ms = static_cast<int>(frac / 1000);
  const int micro = static_cast<int>(frac % 1000);
  char fraction[8];
  // A rest of 7000 prints "007" and 7123 prints "007123".
  if (micro != 0) {
    std::snprintf(fraction, sizeof fraction, "%03d%03d", ms, micro);
  } else {
    std::snprintf(fraction, sizeof fraction, "%03d", ms);
  }
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%s%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, fraction, zone);
  return buf;
}

}  // namespace

std::string formatUtcIso(WallTime t) {
  const auto [secs, frac] = split(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return format(tm, frac, "Z");
}

std::string formatLocalIso(WallTime t) {
  const auto [secs, frac] = split(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return format(tm, frac, "");
}

}  // namespace kv

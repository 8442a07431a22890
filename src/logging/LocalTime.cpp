/*
 * Splits a wall-clock time into seconds and milliseconds, converts the seconds to local time
 * unless this thread's previous call had the same second, and appends twelve characters.
 */
#include "logging/LocalTime.h"

#include <ctime>

namespace kv {

namespace {
// localtime_r is the costly part of a log call; lines of the same second share one conversion.
struct SecondCache {
  std::time_t second = -1;
  char hms[9] = {};
};
// One cache per thread, so no lock is needed.
thread_local SecondCache cache;

// Expects 0 to 99; writes no terminator.
void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}
}  // namespace

void appendLogTime(std::string& out, WallTime t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(ms / 1000);
  int milli = static_cast<int>(ms % 1000);
  // Division truncates towards zero, so times before the epoch leave a negative remainder: -1500
  // ms gives -1 and -500, corrected to second -2 and 500 ms.
  if (milli < 0) {
    milli += 1000;
    --secs;
  }
  if (cache.second != secs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    put2(cache.hms, tm.tm_hour);
    cache.hms[2] = ':';
    put2(cache.hms + 3, tm.tm_min);
    cache.hms[5] = ':';
    put2(cache.hms + 6, tm.tm_sec);
    cache.second = secs;
  }
  char buf[13];
  std::copy(cache.hms, cache.hms + 8, buf);
  buf[8] = '.';
  buf[9] = static_cast<char>('0' + milli / 100);
  buf[10] = static_cast<char>('0' + (milli / 10) % 10);
  buf[11] = static_cast<char>('0' + milli % 10);
  out.append(buf, 12);
}

std::string formatLogTime(WallTime t) {
  std::string s;
  appendLogTime(s, t);
  return s;
}

}  // namespace kv

/*
 * Converts between log dates or part numbers and the names they have on disk. LogFileSink names
 * its folders and files with dayCode and partFileName, and finds expired days by reading folder
 * names back through dayFolderDate. The last local day is cached for all threads behind a mutex.
 */
#include "logging/file/LogDays.h"

#include <charconv>
#include <ctime>
#include <mutex>

namespace kv {

namespace {

struct DayCache {
  std::mutex mutex;
  // The initial 1 and 0 form an empty range, so the first call always converts.
  std::time_t from = 1;  // [from, to) is the local day of `code`
  std::time_t to = 0;
  std::string code;
};

DayCache& cache() {
  static DayCache c;
  return c;
}

bool twoDigits(std::string_view s, int& out) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
  out = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

}  // namespace

std::string dayCode(WallTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (secs >= c.from && secs < c.to) return c.code;
  std::tm tm{};
  localtime_r(&secs, &tm);
  // 7 March 2025 gives 25, 3 and 7, hence "250307".
  const int parts[3] = {tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday};
  std::string code(6, '0');
  for (int i = 0; i < 3; ++i) {
    code[2 * i] = static_cast<char>('0' + parts[i] / 10);
    code[2 * i + 1] = static_cast<char>('0' + parts[i] % 10);
  }
  std::tm start = tm;
  start.tm_hour = start.tm_min = start.tm_sec = 0;
  // Lets mktime work out daylight saving for midnight itself, which may differ from that at t.
  start.tm_isdst = -1;
  std::tm next = start;
  // mktime carries a day past the month's end into the next month. Using the calendar rather than
  // adding 24 hours keeps days of 23 or 25 hours right.
  next.tm_mday += 1;
  next.tm_isdst = -1;
  c.from = std::mktime(&start);
  c.to = std::mktime(&next);
  c.code = std::move(code);
  return c.code;
}

std::string partFileName(int part) {
  return "a" + std::to_string(part) + ".bin";
}

std::optional<int> partNumberOf(std::string_view name) {
  if (name.size() < 6 || name.front() != 'a' || !name.ends_with(".bin")) return std::nullopt;
  // Drops the "a" and the four characters of ".bin": "a12.bin" has seven characters, leaving two,
  // "12".
  const auto digits = name.substr(1, name.size() - 5);
  int n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Rejects overflow, trailing characters as in "a1x.bin", and numbers below 1.
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 1) return std::nullopt;
  return n;
}

std::optional<WallTime> dayFolderDate(std::string_view name) {
  int yy = 0, mm = 0, dd = 0;
  if (name.size() != 6 || !twoDigits(name.substr(0, 2), yy) || !twoDigits(name.substr(2, 2), mm) ||
      !twoDigits(name.substr(4, 2), dd)) {
    return std::nullopt;
  }
  if (mm < 1 || mm > 12 || dd < 1 || dd > 31) return std::nullopt;
  std::tm tm{};
  // tm_year counts from 1900, so 25 becomes 125.
  tm.tm_year = 2000 + yy - 1900;
  tm.tm_mon = mm - 1;
  tm.tm_mday = dd;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace kv

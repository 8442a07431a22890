#pragma once
// The records the crash writer saves over and over, and what each holds in a given round: a
// record that reads back must hold exactly the value of some round it was saved in.
#include <string>
#include <vector>

namespace kv::test {

inline std::vector<std::string> crashRecordKeys() {
  std::vector<std::string> keys;
  for (int k = 0; k < 7; ++k) keys.push_back("p1/key" + std::to_string(k));
  keys.push_back("p1/" + std::string(251, 'L'));  // a file name of 255 bytes with ".enc"
  return keys;
}

// Sizes change every round, so a torn write would show as a damaged or mismatched record.
inline std::string crashRecordFill(long round, std::size_t key) {
  const auto size = static_cast<std::size_t>(200 + (round * 37 + static_cast<long>(key) * 101) % 3000);
  return std::string(size, static_cast<char>('a' + (round + static_cast<long>(key)) % 26));
}

}  // namespace kv::test

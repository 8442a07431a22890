#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "storage/AesCbcCipher.h"

namespace kv {

// One decrypted part file, or why it could not be read.
struct LogPart {
  std::string name;  // "250301/a1.bin" (or the file name for a lone part)
  std::string text;
  std::string error;  // empty when `text` is the part's plain text
};

// The parts below a log folder, a day folder, one part file or a logs.zip, in order: day by day,
// part by part (by number). Throws kv::Error when `path` is none of these.
std::vector<LogPart> readLogParts(const std::filesystem::path& path, const AesCbcCipher& cipher);

}  // namespace kv

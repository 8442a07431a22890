#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Errors.h"

namespace kv {

namespace fs = std::filesystem;

// A path from a page that would leave the folder it is meant for.
class UnsafePathError : public Error {
 public:
  UnsafePathError() : Error("Path leaves its base folder") {}
};

// Replaces every UTF-16 code unit that is not an ASCII letter, digit, "_" or "-" by "_" (a
// character outside the Basic Multilingual Plane takes two units, so two "_").
std::string sanitizeSegment(std::string_view segment);

// The record file of `key` below `namespaceFolder`: segments split on "/", each sanitised, ".enc"
// added to the last; empty segments skipped except the last. Always inside the folder.
fs::path keyFilePath(const fs::path& namespaceFolder, std::string_view key);

// Splits on "/" and drops empty segments.
std::vector<std::string> splitPath(std::string_view relative);

// `base` joined with `segments`, if the result (normalised) lies inside `base`: no segment may
// hold a NUL byte, and the whole may not climb out. With `allowBase` the base itself counts as
// inside. None otherwise.
std::optional<fs::path> joinInside(const fs::path& base, const std::vector<std::string>& segments,
                                   bool allowBase = false);

// joinInside for a page's "/"-separated relative path; an absolute path (leading "/") or one with
// a NUL byte is refused.
std::optional<fs::path> resolveInside(const fs::path& base, std::string_view relative, bool allowBase = false);

}  // namespace kv

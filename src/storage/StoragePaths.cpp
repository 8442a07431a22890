/*
 * Turns keys and relative paths into paths below a base folder, in two ways. Keys are rewritten:
 * sanitising leaves no dot or slash in a segment, so the result needs no check afterwards.
 * Relative paths keep their names and are split, joined, normalised and then refused if they climb
 * out. All of it works on the path text, so the files need not exist.
 */
#include "storage/StoragePaths.h"

#include <cstdint>

#include "core/Text.h"

namespace kv {

namespace {
bool keptAsIs(unsigned char c) {
  return isAsciiAlnum(static_cast<char>(c)) || c == '_' || c == '-';
}

// Length of the UTF-8 sequence at p and how many UTF-16 units it stands for; malformed bytes
// count one byte, one unit.
std::pair<std::size_t, int> utf8Units(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  std::size_t len = 0;
  if ((c & 0xe0) == 0xc0)
    len = 2;
  else if ((c & 0xf0) == 0xe0)
    len = 3;
  else if ((c & 0xf8) == 0xf0)
    len = 4;
  // A stray continuation byte or a sequence cut off by the end advances one byte, so the caller's
  // loop always moves on and never reads past the end.
  if (len == 0 || len > left) return {1, 1};
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xc0) != 0x80) return {1, 1};
  }
  return {len, len == 4 ? 2 : 1};
}
}  // namespace

std::string sanitizeSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  const auto* p = reinterpret_cast<const unsigned char*>(segment.data());
  std::size_t i = 0;
  while (i < segment.size()) {
    if (p[i] < 0x80) {
      out += keptAsIs(p[i]) ? static_cast<char>(p[i]) : '_';
      ++i;
      continue;
    }
    const auto [len, units] = utf8Units(p + i, segment.size() - i);
    out.append(static_cast<std::size_t>(units), '_');
    i += len;
  }
  return out;
}

fs::path keyFilePath(const fs::path& namespaceFolder, std::string_view key) {
  fs::path out = namespaceFolder;
  std::size_t start = 0;
  while (true) {
    const auto slash = key.find('/', start);
    const bool last = slash == std::string_view::npos;
    const auto segment = key.substr(start, last ? std::string_view::npos : slash - start);
    if (last) {
      // The last segment is used even when empty: "a//b" gives a/b.enc, while "a/" gives a/.enc.
      out /= sanitizeSegment(segment) + ".enc";
      return out;
    }
    if (!segment.empty()) out /= sanitizeSegment(segment);
    start = slash + 1;
  }
}

std::vector<std::string> splitPath(std::string_view relative) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash > start) out.emplace_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::optional<fs::path> joinInside(const fs::path& base, const std::vector<std::string>& segments, bool allowBase) {
  fs::path normalBase = base.lexically_normal();
  // A base written "/a/b/" becomes "/a/b", so both spellings give the same result.
  if (!normalBase.has_filename() && normalBase.has_parent_path() && normalBase != normalBase.root_path()) {
    normalBase = normalBase.parent_path();
  }
  fs::path joined = normalBase;
  for (const auto& s : segments) {
    // Appending an absolute path with /= would replace the base, so a segment holding a slash is
    // refused before the join.
    if (s.find('\0') != std::string::npos || s.find('/') != std::string::npos) return std::nullopt;
    joined /= s;
  }
  joined = joined.lexically_normal();
  const fs::path rel = joined.lexically_relative(normalBase);
  if (rel.empty()) return std::nullopt;
  // The comparison goes by path elements, not by text prefix: from "/a/b", the segments ".." and
  // "bc" reach "/a/bc", whose relative form "../bc" is refused.
  if (*rel.begin() == "..") return std::nullopt;
  if (rel == ".") {
    if (!allowBase) return std::nullopt;
    return normalBase;
  }
  // lexically_normal keeps a trailing separator as an empty last element; drop it.
  if (!joined.has_filename()) joined = joined.parent_path();
  return joined;
}

std::optional<fs::path> resolveInside(const fs::path& base, std::string_view relative, bool allowBase) {
  // This must come before the split, which drops empty segments and would turn "/x" into "x" below
  // the base.
  if (!relative.empty() && relative.front() == '/') return std::nullopt;
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  return joinInside(base, splitPath(relative), allowBase);
}

}  // namespace kv

#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kv::bridge::test {

// One entry of a test archive: a file with content, a folder (name ending in "/") or a link
// whose content is its target.
struct ZipEntry {
  std::string name;
  std::string content;
  bool link = false;
  unsigned mode = 0;  // Unix permission bits to record; none when 0
};

// Writes a zip archive with the entries in order (deflated).
void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// The bytes of such an archive.
std::string zipBytes(const std::vector<ZipEntry>& entries, const std::filesystem::path& scratch);

}  // namespace kv::bridge::test

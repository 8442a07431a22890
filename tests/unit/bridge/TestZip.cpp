/*
 * Builds small zip archives with libzip for tests, including links and Unix modes. writeZip
 * creates the file, and zipBytes uses it to return the same archive as a string.
 */
#include "TestZip.h"

#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kv::bridge::test {

void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create test zip");
  for (const auto& entry : entries) {
    zip_int64_t index = -1;
    if (!entry.name.empty() && entry.name.back() == '/') {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
      // entries must stay alive until then.
      zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A successful add takes over the source; after a failed one it is still ours to free.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error(std::string("cannot add test entry: ") + zip_strerror(archive));
    if (entry.link || entry.mode) {
      // Unix modes sit in the upper 16 bits: a link is 0120777, or 0xA1FF, stored as 0xA1FF0000.
      // The link flag wins over mode.
      const zip_uint32_t mode = entry.link ? (S_IFLNK | 0777) : (S_IFREG | entry.mode);
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write test zip");
}

// Overwrites and leaves bytes.zip in scratch, which must already exist.
std::string zipBytes(const std::vector<ZipEntry>& entries, const std::filesystem::path& scratch) {
  const auto file = scratch / "bytes.zip";
  writeZip(file, entries);
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kv::bridge::test

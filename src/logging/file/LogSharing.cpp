/*
 * Packs the log folder into a zip that readLogParts can read back. shareLogs() first flushes the
 * sink so that buffered lines are on disk, then looks for at least one file and builds the
 * archive, both on the worker pool because they block. writeFolderArchive() only registers entries
 * while it walks the folder; the file contents are read and the archive is written in zip_close().
 */
#include "logging/file/LogSharing.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Errors.h"
#include "core/Runtime.h"
#include "logging/file/LogFileSink.h"
#include "platform/Ports.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// Runs when an exception leaves writeFolderArchive() before the archive is closed; the entries
// gathered so far are dropped unwritten.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Takes the message from the handle, so it must be called while `z` is still open.
[[noreturn]] void zipFailed(zip_t* z, const std::string& what) {
  throw Error(what + ": " + zip_strerror(z));
}

// Stops at the first regular file; a tree of empty day folders counts as holding nothing.
bool holdsAnyFile(const fs::path& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink)) {
    if (e.is_regular_file()) return true;
  }
  return false;
}

void setAttributes(zip_t* z, zip_int64_t index, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw Error("Cannot read " + path.string());
  // The Unix mode belongs in the upper 16 bits of the attributes: a regular file with mode 0600
  // has st_mode 0x8180, stored as 0x81800000.
  if (zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(st.st_mode) << 16) != 0 ||
      zip_file_set_mtime(z, static_cast<zip_uint64_t>(index), st.st_mtime, 0) != 0) {
    zipFailed(z, "Cannot set attributes of " + path.string());
  }
  // The DOS time of a zip entry has two-second steps; the extended timestamp field ("UT": flags,
  // then the modification time as 32-bit little-endian seconds) keeps the whole second.
  const auto t = static_cast<std::uint32_t>(st.st_mtime);
  // The leading 1 flags that a modification time follows. A time of 0x01020304 gives the bytes 1,
  // 4, 3, 2, 1.
  const zip_uint8_t ut[5] = {1, static_cast<zip_uint8_t>(t), static_cast<zip_uint8_t>(t >> 8),
                             static_cast<zip_uint8_t>(t >> 16), static_cast<zip_uint8_t>(t >> 24)};
  if (zip_file_extra_field_set(z, static_cast<zip_uint64_t>(index), 0x5455, ZIP_EXTRA_FIELD_NEW, ut, sizeof ut,
                               ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
    zipFailed(z, "Cannot set the time of " + path.string());
  }
}

}  // namespace

fs::path logArchivePath() {
  auto tmp = platform::paths().temporaryDir();
  if (!tmp) throw Error("No temporary directory available");
  return *tmp / "logs.zip";
}

void writeFolderArchive(const fs::path& folder, const fs::path& archive) {
  std::error_code ec;
  if (fs::exists(archive, ec)) fs::remove(archive);
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
  if (!z) {
    // There is no handle to ask for the error here, so the text is built from the code zip_open
    // left in `err`.
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Error("Cannot create " + archive.string() + ": " + text);
  }
  // Sorted so the archive lists days and parts in a stable order.
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink)) {
    entries.push_back(e);
  }
  // A folder sorts before its contents. Names compare as text, so a10 precedes a2 here; the reader
  // sorts by number itself.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& e : entries) {
    const std::string name = e.path().lexically_relative(folder).generic_string();
    if (e.is_directory()) {
      const auto index = zip_dir_add(z.get(), name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0) zipFailed(z.get(), "Cannot add " + name);
      setAttributes(z.get(), index, e.path());
    } else if (e.is_regular_file()) {
      // Length -1 means up to the end of the file. The source is only read in zip_close(), so the
      // file must still exist then.
      zip_source_t* src = zip_source_file(z.get(), e.path().c_str(), 0, -1);
      if (!src) zipFailed(z.get(), "Cannot read " + e.path().string());
      const auto index = zip_file_add(z.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) {
        // A successful zip_file_add takes ownership of the source; only after a failure is it
        // still ours to free.
        zip_source_free(src);
        zipFailed(z.get(), "Cannot add " + name);
      }
      if (zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
        zipFailed(z.get(), "Cannot compress " + name);
      }
      setAttributes(z.get(), index, e.path());
    }
  }
  if (zip_close(z.get()) != 0) zipFailed(z.get(), "Cannot write " + archive.string());
  // A successful zip_close has already freed the handle, so the pointer must let go of it or it
  // would be discarded a second time. After a failed close the handle is still valid and ZipCloser
  // frees it.
  z.release();
  // The user's logs: for the user alone until they choose to share them.
  fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);
}

asio::awaitable<bool> shareLogs() {
  auto& sink = LogFileSink::instance();
  co_await sink.flush();
  const auto folder = sink.folder();
  if (!folder) co_return false;
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) co_return false;
  auto probe = [f = *folder] { return holdsAnyFile(f); };
  const bool any = co_await Runtime::instance().onWorker(std::move(probe));
  if (!any) co_return false;
  const fs::path archive = logArchivePath();
  auto pack = [f = *folder, archive] { writeFolderArchive(f, archive); };
  co_await Runtime::instance().onWorker(std::move(pack));
  co_return true;
}

}  // namespace kv

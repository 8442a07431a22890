#include "bridge/ZipExtract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Errors.h"

namespace kv::bridge {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// True when `path` is `root` itself (allowed only when `orSelf`) or below it.
bool inside(const fs::path& path, const fs::path& root, bool orSelf) {
  const fs::path rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return false;
  return orSelf || rel != ".";
}

// The entry's Unix mode, when the archive was made where there is one.
std::optional<mode_t> unixMode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return std::nullopt;
  if (system != ZIP_OPSYS_UNIX) return std::nullopt;
  return static_cast<mode_t>(attributes >> 16);
}

bool isLinkEntry(zip_t* archive, zip_uint64_t index) {
  const auto mode = unixMode(archive, index);
  return mode && (*mode & S_IFMT) == S_IFLNK;
}

// Requested mode of an entry's file (the umask applies when it is created). Archives that record
// no permissions (or none at all) give what any new file gets, so that nothing comes out unreadable.
mode_t fileMode(zip_t* archive, zip_uint64_t index) {
  const auto mode = unixMode(archive, index);
  if (!mode || (*mode & 0777) == 0) return 0666;
  return *mode & 0777;
}

// The entry's place below the destination, or none when its name would lead elsewhere.
std::optional<fs::path> relativeTarget(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  const fs::path rel = fs::path(name).lexically_normal();
  if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || rel == "." || rel == "./") return std::nullopt;
  return rel;
}

// Creates `target` afresh with `mode` (less the umask). What was at its place (a file, a link) is
// removed first rather than written through: a link must not lead the write elsewhere, a running
// program there cannot be truncated, and the new file must not keep the old one's mode.
int openForWriting(const fs::path& target, mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt > 0) break;
    if (::unlink(target.c_str()) != 0) break;
  }
  throw Error("Cannot write " + target.string() + ": " + std::strerror(errno));
}

void copyEntry(zip_t* archive, zip_uint64_t index, const fs::path& target, std::vector<char>& buffer,
               const sdk::UnpackBudget& budget) {
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) throw Error("Cannot read " + target.string() + " from the ZIP: " + zip_strerror(archive));
  const int fd = openForWriting(target, fileMode(archive, index));
  auto fail = [&](const std::string& text) {
    ::close(fd);
    throw Error(text);
  };
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) fail("Cannot read " + target.string() + " from the ZIP: " + zip_file_strerror(entry.get()));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    try {
      budget.checkEntryGrowth(index, total, target.string());
    } catch (const Error& e) {
      fail(e.what());
    }
    const char* data = buffer.data();
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t written = ::write(fd, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail("Cannot write " + target.string() + ": " + std::strerror(errno));
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  if (::close(fd) != 0) throw Error("Cannot write " + target.string() + ": " + std::strerror(errno));
}

std::string openError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

std::size_t extractZip(const fs::path& zipFile, const fs::path& destination, const sdk::UnpackLimits& limits) {
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(zipFile.c_str(), ZIP_RDONLY, &code));
  if (!archive) throw Error("Cannot open the ZIP " + zipFile.string() + ": " + openError(code));
  const fs::path root = fs::weakly_canonical(fs::absolute(destination));
  const sdk::UnpackBudget budget(archive.get(), limits, root, "The ZIP " + zipFile.string());
  std::vector<char> buffer(1 << 20);
  // Folders already checked (through their real path) and created.
  fs::path lastFolder;
  std::size_t written = 0;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (!name || isLinkEntry(archive.get(), index)) continue;
    const std::string_view text(name);
    const auto rel = relativeTarget(text);
    if (!rel) continue;
    const bool isFolder = text.back() == '/';
    const fs::path target = root / *rel;
    const fs::path folder = isFolder ? target : target.parent_path();
    if (folder != lastFolder) {
      // Links already in the destination must not carry an entry out of it.
      if (!inside(fs::weakly_canonical(folder), root, true)) continue;
      fs::create_directories(folder);
      lastFolder = folder;
    }
    if (isFolder) continue;
    copyEntry(archive.get(), index, target, buffer, budget);
    ++written;
  }
  return written;
}

}  // namespace kv::bridge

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

bool isLinkEntry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The entry's place below the destination, or none when its name would lead elsewhere.
std::optional<fs::path> relativeTarget(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  const fs::path rel = fs::path(name).lexically_normal();
  if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || rel == "." || rel == "./") return std::nullopt;
  return rel;
}

// Opens `target` for writing without following a link at its place (a link there is replaced).
int openForWriting(const fs::path& target) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != ELOOP || attempt > 0) break;
    ::unlink(target.c_str());
  }
  throw Error("Cannot write " + target.string() + ": " + std::strerror(errno));
}

void copyEntry(zip_t* archive, zip_uint64_t index, const fs::path& target, std::vector<char>& buffer) {
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) throw Error("Cannot read " + target.string() + " from the ZIP: " + zip_strerror(archive));
  const int fd = openForWriting(target);
  auto fail = [&](const std::string& text) {
    ::close(fd);
    throw Error(text);
  };
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) fail("Cannot read " + target.string() + " from the ZIP: " + zip_file_strerror(entry.get()));
    if (n == 0) break;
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

std::size_t extractZip(const fs::path& zipFile, const fs::path& destination) {
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(zipFile.c_str(), ZIP_RDONLY, &code));
  if (!archive) throw Error("Cannot open the ZIP " + zipFile.string() + ": " + openError(code));
  const fs::path root = fs::weakly_canonical(fs::absolute(destination));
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
    copyEntry(archive.get(), index, target, buffer);
    ++written;
  }
  return written;
}

}  // namespace kv::bridge

#include "storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "core/FileModes.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// Temporary names are this marker and kSuffixLength random characters, whatever the target's
// name: a target name of the longest length a file system allows still has a temporary name.
constexpr std::string_view kTempMarker = ".kvtmp-";
constexpr std::size_t kSuffixLength = 10;
constexpr std::string_view kSuffixDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string randomSuffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(kSuffixLength, '0');
  for (auto& c : s) c = kSuffixDigits[rng() % kSuffixDigits.size()];
  return s;
}

void writeAll(int fd, std::string_view bytes, const fs::path& p) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write file", p, errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void writeFileAtomically(const fs::path& target, std::string_view bytes, FileAccess access) {
  const mode_t mode = access == FileAccess::ownerOnly ? kPrivateFileMode : 0666;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = folder / (std::string(kTempMarker) + randomSuffix());
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) fail("Cannot create file", temp, errno);
  }
  if (raw < 0) fail("Cannot create file", temp, EEXIST);
  Fd fd(raw);
  try {
    // A umask that takes the owner's own bits away must not leave a record the shell cannot read.
    if (access == FileAccess::ownerOnly && ::fchmod(fd.get(), kPrivateFileMode) != 0) {
      fail("Cannot set the mode of file", temp, errno);
    }
    writeAll(fd.get(), bytes, temp);
    if (::fsync(fd.get()) != 0) fail("Cannot flush file", temp, errno);
    if (::close(fd.release()) != 0) fail("Cannot close file", temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("Cannot replace file", target, errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Make the rename itself durable. A folder that cannot be opened or flushed (some file systems
  // refuse) leaves the new content in place all the same.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::string readWholeFile(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("Cannot open file", file, errno);
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read file", file, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool isAtomicWriteLeftover(const fs::path& file) {
  // Also the longer names of earlier versions: "." + target name + marker + suffix.
  const auto name = file.filename().string();
  if (name.size() < kTempMarker.size() + kSuffixLength || name.front() != '.') return false;
  const auto suffix = std::string_view(name).substr(name.size() - kSuffixLength);
  const auto marker =
      std::string_view(name).substr(name.size() - kSuffixLength - kTempMarker.size(), kTempMarker.size());
  return marker == kTempMarker && suffix.find_first_not_of(kSuffixDigits) == std::string_view::npos;
}

std::size_t removeAtomicWriteLeftovers(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec) && isAtomicWriteLeftover(it->path())) found.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& p : found) removed += fs::remove(p, ec) ? 1 : 0;
  return removed;
}

}  // namespace kv

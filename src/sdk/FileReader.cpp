/*
 * Opens a regular file and reads it by position, as the only owner of its descriptor: a move
 * leaves -1 behind, which the destructor skips. The size is taken once on opening, so a file that
 * shrinks later shows up as a short read.
 */
#include "sdk/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/Errors.h"

namespace kv::sdk {

namespace {
constexpr off_t kSequentialFrom = 256 * 1024;
}  // namespace

std::optional<FileReader> FileReader::open(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type check below then
  // turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP) return std::nullopt;
    throw Error("Cannot open " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  // Checks the open descriptor rather than the path, so the file checked is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Read-ahead matters only for files read in more than one go.
  if (st.st_size > kSequentialFrom) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return FileReader(fd, static_cast<std::uint64_t>(st.st_size));
}

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileReader::read(std::uint64_t offset, std::span<char> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const auto n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("File read failed: ") + std::strerror(errno));
    }
    // End of file: the caller gets the shorter count, not an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace kv::sdk

/*
 * Finds the panic log's path and appends single lines to it with plain system calls, reporting
 * failure through the return value.
 */
#include "logging/file/PanicLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Ports.h"

namespace kv {

std::filesystem::path panicLogPath() {
  std::filesystem::path dir;
  // A failing platform lookup must not stop a panic line, so it falls through to the environment.
  try {
    if (auto* paths = platform::ports().paths) {
      if (auto tmp = paths->temporaryDir()) dir = *tmp;
    }
  } catch (...) {
  }
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = env && *env == '/' ? std::filesystem::path(env) : std::filesystem::path("/tmp");
  }
  return dir / "kv_app_panic.log";
}

bool appendPanicLine(const std::filesystem::path& file, std::string_view line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the very one written to.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (ok) {
    std::string text(line);
    text += '\n';
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      // A write may be interrupted or take only part of the text; the loop carries on with the
      // rest.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (ok) ::fsync(fd);
  }
  ::close(fd);
  return ok;
}

}  // namespace kv

/*
 * Keeps one process-wide callback and asks it anew on each call, giving none while no callback is
 * set.
 */
#include "config/FileServerPort.h"

namespace kv {

namespace {
FileServerPortSource& source() {
  static FileServerPortSource s;
  return s;
}
}  // namespace

void setFileServerPortSource(FileServerPortSource s) {
  source() = std::move(s);
}

std::optional<int> fileServerPort() {
  return source() ? source()() : std::nullopt;
}

}  // namespace kv

#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/Json.h"
#include "core/Clock.h"

namespace kv::bridge {

// The progress events of one download: builds each event and lets through the final report of a
// download of known length and otherwise at most one report per interval of core-clock time,
// counted from the start.
class DownloadProgress {
 public:
  static constexpr Duration kInterval = std::chrono::milliseconds(100);

  using Send = std::function<void(Json event)>;

  DownloadProgress(std::string action, Json meta, Send send);

  // One received chunk: bytes so far and the expected total (none when unknown).
  void report(std::uint64_t received, std::optional<std::uint64_t> total);

  // The event for one report: action, received, total (-1 when unknown), progress, then the
  // members of the meta object, which replace same-named members in place.
  static Json event(const std::string& action, std::uint64_t received, std::optional<std::uint64_t> total,
                    const Json& meta);

 private:
  std::string action_;
  Json meta_;
  Send send_;
  MonoTime last_;
};

}  // namespace kv::bridge

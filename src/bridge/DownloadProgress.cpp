/*
 * Reports a download's progress to the page at a limited rate. The clock starts at construction,
 * so updates within the first interval are held back unless the download is complete.
 */
#include "bridge/DownloadProgress.h"

namespace kv::bridge {

DownloadProgress::DownloadProgress(std::string action, Json meta, Send send)
    : action_(std::move(action)),
      meta_(std::move(meta)),
      send_(std::move(send)),
      last_(Clock::instance().monotonic()) {}

void DownloadProgress::report(std::uint64_t received, std::optional<std::uint64_t> total) {
  const auto now = Clock::instance().monotonic();
  // An unknown or zero total never counts as complete, so such downloads send only at the
  // interval.
  const bool complete = total && *total >= 1 && received >= *total;
  if (!complete && now - last_ < kInterval) return;
  last_ = now;
  send_(event(action_, received, total, meta_));
}

Json DownloadProgress::event(const std::string& action, std::uint64_t received, std::optional<std::uint64_t> total,
                             const Json& meta) {
  Json out = Json::object();
  out["action"] = action;
  out["received"] = received;
  const std::int64_t expected = total ? static_cast<std::int64_t>(*total) : -1;
  out["total"] = expected;
  // 50 of 200 bytes gives 0.25; an unknown total is sent as -1 with progress 0.
  out["progress"] = expected < 1 ? 0.0 : static_cast<double>(received) / static_cast<double>(expected);
  if (meta.is_object()) {
    // Copied last, so a meta member named like one above replaces it.
    for (const auto& [name, value] : meta.items()) out[name] = value;
  }
  return out;
}

}  // namespace kv::bridge

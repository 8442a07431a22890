/*
 * Judges an archive by the sizes it declares before anything is unpacked, then holds its entries
 * to them. The constructor walks the entries once and refuses by entry count, compression ratio,
 * running total and finally free disk space, keeping each declared size under its entry's index.
 * checkEntryGrowth later compares a byte count with that stored size, so it must be given the same
 * index.
 */
#include "sdk/UnpackLimits.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/Errors.h"

namespace kv::sdk {

namespace fs = std::filesystem;

namespace {

// Bytes an unprivileged writer may still use where `folder` is, or would be once created.
std::optional<std::uint64_t> freeBytesAt(fs::path folder) {
  std::error_code ec;
  while (!folder.empty() && !fs::exists(folder, ec)) {
    // The parent of "/" is "/" itself, so without this stop the climb would never end.
    if (!folder.has_relative_path()) break;
    folder = folder.parent_path();
  }
  struct statvfs st {};
  if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

UnpackBudget::UnpackBudget(zip_t* archive, const UnpackLimits& limits, const fs::path& destination, std::string what)
    : what_(std::move(what)) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) throw Error("Cannot read " + what_ + ": " + zip_strerror(archive));
  if (static_cast<std::uint64_t>(count) > limits.maxEntries) {
    throw Error(what_ + " holds " + std::to_string(count) + " entries; at most " + std::to_string(limits.maxEntries) +
                " are unpacked");
  }
  declared_.resize(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      throw Error("Cannot read " + what_ + ": " + zip_strerror(archive));
    }
    // An entry that states no size counts as 0, so checkEntryGrowth refuses it from its first
    // byte.
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    const std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : std::to_string(i);
    // Whole-number division: with maxRatio 100 and 20,000 packed bytes, 2,019,999 bytes give 100
    // and pass, 2,020,000 give 101 and fail. The max() avoids dividing by zero.
    if (size > limits.ratioFloor && size / std::max<std::uint64_t>(packed, 1) > limits.maxRatio) {
      throw Error(what_ + ": " + name + " is compressed more than " + std::to_string(limits.maxRatio) + " to 1");
    }
    declared_[static_cast<std::size_t>(i)] = size;
    total += size;
    if (total > limits.maxTotalBytes) {
      throw Error(what_ + " unpacks to more than " + std::to_string(limits.maxTotalBytes) + " bytes");
    }
  }
  const auto free = freeBytesAt(destination);
  // When the free space cannot be determined, this check is skipped and only the fixed limits
  // apply.
  if (free && total > *free) {
    throw Error(what_ + " needs " + std::to_string(total) + " bytes but " + destination.string() + " has " +
                std::to_string(*free) + " free");
  }
}

void UnpackBudget::checkEntryGrowth(zip_uint64_t index, std::uint64_t written, const std::string& name) const {
  if (index < declared_.size() && written <= declared_[index]) return;
  throw Error(what_ + ": " + name + " holds more than the archive says");
}

}  // namespace kv::sdk

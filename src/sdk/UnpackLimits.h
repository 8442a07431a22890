#pragma once
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::sdk {

// What an archive from outside may unpack to. A few bytes of deflate can claim gigabytes.
struct UnpackLimits {
  std::uint64_t maxTotalBytes = 0;  // sum of the entries' sizes
  std::uint64_t maxEntries = 0;
  // Largest size : compressed size of one entry, for entries above ratioFloor bytes (small
  // entries of repeated text legitimately shrink far more).
  std::uint64_t maxRatio = 0;
  std::uint64_t ratioFloor = 1u << 20;
};

// SDK bundles are web pages and their media, downloaded whole into memory (512 MiB at most).
inline constexpr UnpackLimits kBundleUnpackLimits{2ull << 30, 65'535, 100};
// Archives a page unpacks anywhere; the free-space check is the guard that matters there.
inline constexpr UnpackLimits kExtractUnpackLimits{16ull << 30, 65'535, 100};

// The sizes an archive's entries declare, checked before anything is written: entry count, total
// size, each entry's compression ratio, and the free space of the file system that holds
// `destination` (or its nearest existing parent). Unpacking must stop an entry that gives more
// than it declared (checkEntryGrowth), so the checks hold also for an archive that lies.
// `what` names the archive in error texts. Throws kv::Error.
class UnpackBudget {
 public:
  UnpackBudget(zip_t* archive, const UnpackLimits& limits, const std::filesystem::path& destination, std::string what);

  // Throws once entry `index` has given more than `written` bytes than it declared.
  void checkEntryGrowth(zip_uint64_t index, std::uint64_t written, const std::string& name) const;

 private:
  std::vector<std::uint64_t> declared_;
  std::string what_;
};

}  // namespace kv::sdk

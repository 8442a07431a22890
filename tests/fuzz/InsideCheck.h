#pragma once
// An independent check that a resolved path stays below its base: after lexical normalisation,
// every component of the base comes first and no ".." is left.
#include <filesystem>

#include "FuzzCheck.h"

inline void checkInside(const std::filesystem::path& resolved, const std::filesystem::path& base, bool allowBase) {
  const auto r = resolved.lexically_normal();
  const auto b = base.lexically_normal();
  auto ri = r.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    if (bi->empty()) continue;  // a trailing separator of the base
    KV_FUZZ_CHECK(ri != r.end() && *ri == *bi);
    ++ri;
  }
  KV_FUZZ_CHECK(allowBase || ri != r.end());
  for (; ri != r.end(); ++ri) KV_FUZZ_CHECK(*ri != ".." && *ri != ".");
}

/*
 * Checks that a new bundle folder replaces the one in use and that the old one stays reachable at
 * the returned path. Both ways of swapping go through the same steps, and the one made of renames
 * is also made to fail.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "sdk/BundleArchive.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using kv::sdk::swapFolderByRenames;
using kv::sdk::swapFolderIn;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void folderWith(const fs::path& folder, const std::string& text) {
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // folder is moved.
  std::ofstream(folder / "index.html") << text;
}

// The exchange and its fallback for file systems without one must leave the same result.
TEST(BundleSwap, NewFolderTakesThePlaceAndTheOldOneIsHandedBack) {
  using Swap = std::optional<fs::path> (*)(const fs::path&, const fs::path&);
  for (Swap swap : {static_cast<Swap>(swapFolderIn), static_cast<Swap>(swapFolderByRenames)}) {
    // A fresh folder for each way, or the second would find the first one's target in place.
    kv::test::TempDir dir;
    const auto incoming = dir.path() / "staging/quiz";
    const auto target = dir.path() / "assets/quiz";
    fs::create_directories(target.parent_path());

    folderWith(incoming, "v1");
    EXPECT_EQ(swap(incoming, target), std::nullopt);  // nothing there before
    EXPECT_EQ(slurp(target / "index.html"), "v1");

    // The first swap moved the incoming folder away, so it is made anew.
    folderWith(incoming, "v2");
    const auto old = swap(incoming, target);
    ASSERT_TRUE(old);
    EXPECT_EQ(slurp(target / "index.html"), "v2");
    EXPECT_EQ(slurp(*old / "index.html"), "v1");
  }
}

TEST(BundleSwap, AFailedFallbackPutsTheOldFolderBack) {
  kv::test::TempDir dir;
  const auto target = dir.path() / "quiz";
  folderWith(target, "v1");
  // The incoming folder does not exist, so the swap must throw and still leave v1 at the target.
  EXPECT_ANY_THROW(swapFolderByRenames(dir.path() / "missing", target));
  EXPECT_EQ(slurp(target / "index.html"), "v1");
}

}  // namespace

/*
 * Pins down the rules that turn keys, relative paths, namespaces and times into the text used by
 * storage. Keys are sanitised segment by segment and so stay under their folder, whereas plain
 * paths keep their characters and are refused if they leave the base. The functions are called
 * directly with made-up folders, without a service or fixture. The one piece of shared state is
 * the TZ variable, which the last test changes and puts back.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/IsoTime.h"
#include "storage/StorageNamespace.h"
#include "storage/StoragePaths.h"

namespace {

// Letters, digits, "_" and "-" stay; other UTF-16 units become one "_" each. So "é", two bytes in
// UTF-8, gives one, the four-byte emoji gives two, and the invalid byte 0xff gives one.
TEST(StoragePaths, SanitizeSegmentReplacesEveryUtf16Unit) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.b c", "a_b_c"},   {"..", "__"},
      {"Az09_-", "Az09_-"}, {"", ""},
      {"é", "_"},   // one BMP character, one unit
      {"😀", "__"},  // outside the BMP: a surrogate pair
      {"a/b", "a_b"},       {std::string("a\0b", 3), "a_b"},
      {"\xff", "_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kv::sanitizeSegment(in), out) << in;
}

// Empty segments vanish unless they come last, so "a//b" gives a/b.enc but "a/" gives a/.enc. The
// ending is added after sanitising, or its dot would turn into "_".
TEST(StoragePaths, KeyFilePathJoinsSanitisedSegments) {
  const std::filesystem::path ns = "/r/__global";
  const std::pair<std::string, std::string> cases[] = {
      {"sdk-etag-main.app", "/r/__global/sdk-etag-main_app.enc"},
      {"p1/settings/theme", "/r/__global/p1/settings/theme.enc"},
      {"a//b", "/r/__global/a/b.enc"},
      {"a/", "/r/__global/a/.enc"},
      {"", "/r/__global/.enc"},
      {"../../etc/passwd", "/r/__global/__/__/etc/passwd.enc"},
      {"/abs", "/r/__global/abs.enc"},
  };
  for (const auto& [key, file] : cases) EXPECT_EQ(kv::keyFilePath(ns, key).string(), file) << key;
}

TEST(StoragePaths, ResolveInsideRefusesPathsThatLeaveTheBase) {
  const std::filesystem::path base = "/r/downloaded-files";
  EXPECT_EQ(kv::resolveInside(base, "p1/a.mp4")->string(), "/r/downloaded-files/p1/a.mp4");
  // Dots are resolved before the check, so a path may step back as long as it ends inside the
  // base.
  EXPECT_EQ(kv::resolveInside(base, "p1/../p2/a")->string(), "/r/downloaded-files/p2/a");
  EXPECT_EQ(kv::resolveInside(base, "p1//a/")->string(), "/r/downloaded-files/p1/a");
  EXPECT_EQ(kv::resolveInside(base, "..%2Fx")->string(), "/r/downloaded-files/..%2Fx");  // a plain name here
  // The last three resolve to the base itself, which counts as outside unless the third argument
  // allows it, as below.
  for (std::string bad : {"..", "../x", "a/../../x", "/etc/passwd", "", ".", "a/.."}) {
    EXPECT_FALSE(kv::resolveInside(base, bad)) << bad;
  }
  // The length of 10 keeps the part after the NUL, so the whole text is judged.
  EXPECT_FALSE(kv::resolveInside(base, std::string("a\0/../../x", 10)));
  EXPECT_EQ(kv::resolveInside(base, "", true)->string(), "/r/downloaded-files");
  EXPECT_FALSE(kv::joinInside(base, {"a/../../x"}));
}

TEST(StorageNamespace, FolderNamesInEnumerationOrder) {
  const char* names[] = {"__global", "projects", "static-sdk-assets", "downloaded-files"};
  for (std::size_t i = 0; i < kv::kStorageNamespaces.size(); ++i) {
    EXPECT_EQ(kv::folderName(kv::kStorageNamespaces[i]), names[i]);
    EXPECT_EQ(kv::storageNamespaceFromText(names[i]), kv::kStorageNamespaces[i]);
  }
  // The enumerator's own spelling is accepted besides the folder name.
  EXPECT_EQ(kv::storageNamespaceFromText("staticSdkAssets"), kv::StorageNamespace::staticSdkAssets);
  EXPECT_FALSE(kv::storageNamespaceFromText("nope"));
}

// 7000 microseconds are exactly 7 ms and print as .007; 7123 leave 123 over and print as .007123.
TEST(IsoTime, MicrosecondsOnlyWhenNotZero) {
  const auto base = std::chrono::system_clock::from_time_t(1740819903);  // 2025-03-01T09:05:03Z
  using std::chrono::microseconds;
  EXPECT_EQ(kv::formatUtcIso(base), "2025-03-01T09:05:03.000Z");
  EXPECT_EQ(kv::formatUtcIso(base + microseconds(7000)), "2025-03-01T09:05:03.007Z");
  EXPECT_EQ(kv::formatUtcIso(base + microseconds(7123)), "2025-03-01T09:05:03.007123Z");
  EXPECT_EQ(kv::formatUtcIso(base + microseconds(1)), "2025-03-01T09:05:03.000001Z");

  // Local time: the same rule, no zone letter.
  const std::string savedTz = std::getenv("TZ") ? std::getenv("TZ") : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again; the same is needed after restoring it.
  tzset();
  EXPECT_EQ(kv::formatLocalIso(base), "2025-03-01T09:05:03.000");
  EXPECT_EQ(kv::formatLocalIso(base + microseconds(7123)), "2025-03-01T09:05:03.007123");
  savedTz.empty() ? unsetenv("TZ") : setenv("TZ", savedTz.c_str(), 1);
  tzset();
}

}  // namespace

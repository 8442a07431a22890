#include <gtest/gtest.h>

#include "sdk/MimeTypes.h"

using kv::sdk::mimeTypeFor;

TEST(MimeTypes, ExtensionsMapByTheTableWithoutRegardToCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.mp4", "video/mp4"},
      {"A.MP4", "video/mp4"},
      {"seg.m4s", "video/mp4"},
      {"clip.ts", "video/mp2t"},
      {"x.map", "application/json"},
      {"x.json", "application/json; charset=utf-8"},
      {"index.HTML", "text/html; charset=utf-8"},
      {"a.b.js", "application/javascript; charset=utf-8"},
      {"f.woff2", "font/woff2"},
      {"d.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"notes.md", "text/markdown"},
      {"song.m4a", "audio/mp4"},
      {"dir.v2/README", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mimeTypeFor(name), type) << name;
}

/*
 * Checks the reading of os-release text into a map of names and values, with shell quoting
 * resolved, and the choice between two files to read it from.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/OsRelease.h"
#include "support/TempDir.h"

namespace kv::platform {
namespace {

TEST(OsRelease, ReadsAssignmentsAsTheShellWould) {
  const auto fields = parseOsRelease(
      "# a comment\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION='12 (bookworm)'\r\n"
      "ID=debian   # trailing comment\n"
      "ID_LIKE=\"ubuntu debian\"\n"
      "PRETTY_NAME=\"Say \\\"hi\\\" for \\$5 \\n\"\n"
      "  VARIANT_ID=spaced_key  \n"
      "BUILD_ID=a\\ b\n"
      "not an assignment\n"
      "BAD KEY=1\n"
      "VERSION_CODENAME=\"unterminated\n"
      "EMPTY=\n"
      "LAST=no-newline");
  // Lines without a valid name or with an unclosed quote leave no entry and do not stop the lines
  // after them; EMPTY is kept with an empty value.
  const std::map<std::string, std::string> expected{{"NAME", "Debian GNU/Linux"},
                                                    {"VERSION", "12 (bookworm)"},
                                                    {"ID", "debian"},
                                                    {"ID_LIKE", "ubuntu debian"},
                                                    {"PRETTY_NAME", "Say \"hi\" for $5 \\n"},
                                                    {"VARIANT_ID", "spaced_key"},
                                                    {"BUILD_ID", "a b"},
                                                    {"EMPTY", ""},
                                                    {"LAST", "no-newline"}};
  EXPECT_EQ(fields, expected);
}

TEST(OsRelease, FallsBackToTheVendorFile) {
  kv::test::TempDir dir;
  const auto vendor = dir.path() / "os-release";
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read.
  std::ofstream(vendor) << "ID=vendor\n";
  EXPECT_EQ(readOsRelease(dir.path() / "missing", vendor).at("ID"), "vendor");
  // With neither file there, the result is an empty map, not an exception.
  EXPECT_TRUE(readOsRelease(dir.path() / "missing", dir.path() / "missing too").empty());
}

}  // namespace
}  // namespace kv::platform

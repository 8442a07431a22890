/*
 * Checks that a machine id and an application name give a stable UUID that differs between
 * applications, and that malformed ids give none.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/MachineId.h"

namespace kv::platform {
namespace {

TEST(MachineId, DerivesAnApplicationSpecificVersion4Uuid) {
  // Reference value computed independently: HMAC-SHA256(key = id bytes, "dev.kvshell.KVShell").
  const auto id = appSpecificMachineUuid("3d1219c7c4c5404aaa1f6d2a48adfda4\n", "dev.kvshell.KVShell");
  // The newline that ends the id's text does not count, and the next check shows that the case of
  // its digits does not either.
  EXPECT_EQ(id, "bcfc72ed-838c-4893-b5c5-b0cbf9727d7b");
  EXPECT_EQ(appSpecificMachineUuid("3D1219C7C4C5404AAA1F6D2A48ADFDA4", "dev.kvshell.KVShell"), id);

  const auto other = appSpecificMachineUuid("3d1219c7c4c5404aaa1f6d2a48adfda4", "another.app");
  ASSERT_TRUE(other);
  EXPECT_NE(other, id);
  // The third group starts with the version, 4, and the fourth with 8, 9, a or b for the variant,
  // as in 4893 and b5c5 above.
  EXPECT_TRUE(
      std::regex_match(*other, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *other;
}

TEST(MachineId, RefusesWhatIsNoMachineId) {
  // Among these are 31 and 33 digits instead of 32, a hyphenated form and letters that are not
  // hexadecimal.
  for (const char* text : {"", "3d1219c7c4c5404aaa1f6d2a48adfda", "3d1219c7c4c5404aaa1f6d2a48adfda4a",
                           "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4", "zz1219c7c4c5404aaa1f6d2a48adfda4",
                           "00000000000000000000000000000000", "uninitialized\n"}) {
    EXPECT_EQ(appSpecificMachineUuid(text, "dev.kvshell.KVShell"), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace kv::platform

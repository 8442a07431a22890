#include <gtest/gtest.h>

#include "core/Errors.h"
#include "sdk/RequestPath.h"

using namespace kv::sdk;

TEST(RequestPath, PercentDecodingKeepsPlusAndRejectsBrokenEscapes) {
  EXPECT_EQ(percentDecode("a%20b+c%2F%2e%2E"), "a b+c/..");
  EXPECT_EQ(percentDecode("%C3%A9"), "\xC3\xA9");
  EXPECT_THROW(percentDecode("bad%2"), kv::Error);
  EXPECT_THROW(percentDecode("bad%zz"), kv::Error);
}

TEST(RequestPath, EmptySegmentsAddNothing) {
  EXPECT_EQ(pathSegments("quiz//results.html"), (std::vector<std::string>{"quiz", "results.html"}));
  EXPECT_EQ(pathSegments("/a/"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(pathSegments("").empty());
}

TEST(RequestPath, QueryParametersAreDecoded) {
  const std::string q = "sid=asset_1%2B2&p=p1%2Fa+b.mp3&empty=&flag";
  EXPECT_EQ(queryParameter(q, "sid"), "asset_1+2");
  EXPECT_EQ(queryParameter(q, "p"), "p1/a b.mp3");
  EXPECT_EQ(queryParameter(q, "empty"), "");
  EXPECT_EQ(queryParameter(q, "flag"), "");
  EXPECT_EQ(queryParameter(q, "none"), std::nullopt);
  EXPECT_EQ(queryParameter("", "sid"), std::nullopt);
}

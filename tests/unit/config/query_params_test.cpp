/*
 * Checks form encoding and the merging of parameters into the query of an existing address.
 */
#include <gtest/gtest.h>

#include "config/QueryParams.h"
#include "core/Errors.h"

// Spaces become +, and UTF-8 text is escaped byte by byte.
TEST(QueryParams, FormEncodingOfKeysAndValues) {
  EXPECT_EQ(kv::formEncode("Debian GNU/Linux 12 (bookworm)"), "Debian+GNU%2FLinux+12+%28bookworm%29");
  EXPECT_EQ(kv::formEncode("a-b._~c&d=e+f"), "a-b._~c%26d%3De%2Bf");
  EXPECT_EQ(kv::formEncode("gr\xC3\xBC\xC3\x9F"), "gr%C3%BC%C3%9F");
  EXPECT_EQ(kv::formEncode(""), "");
}

// A repeated key keeps one value: a=%2F&a=x becomes a=x. A key already present is overwritten in
// place, new ones go last, and the fragment stays at the end.
TEST(QueryParams, MergesIntoTheAddressQuery) {
  const kv::QueryParams params{{"platform", "linux"}, {"os", "Linux 6"}};
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.example/doc", "https://cdn.example/doc?platform=linux&os=Linux+6"},
      {"https://cdn.example:8443/doc?", "https://cdn.example:8443/doc?platform=linux&os=Linux+6"},
      {"https://cdn.example/doc?a=1+2&platform=win", "https://cdn.example/doc?a=1+2&platform=linux&os=Linux+6"},
      {"https://cdn.example/doc?a=%2F&a=x#top", "https://cdn.example/doc?a=x&platform=linux&os=Linux+6#top"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kv::withQueryParams(in, params), out);
  EXPECT_THROW(kv::withQueryParams("not an address", params), kv::Error);
  EXPECT_THROW(kv::withQueryParams("https://bad host/doc", params), kv::Error);
}

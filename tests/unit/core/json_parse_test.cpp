/*
 * Holds kv::parseOrderedJson to the behaviour of nlohmann's own parser. Each text goes through
 * both; they must agree on whether it is valid, and if it is, expectSame walks the two values side
 * by side. No expected values are written down, so a new case needs only its text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/JsonParse.h"

namespace {

using Json = nlohmann::ordered_json;

// Same value, same number types, same key order: what the bridge passes on must not depend on
// which parser read it.
void expectSame(const Json& a, const Json& b, const std::string& where) {
  // Types are compared first because nlohmann treats 1 and 1.0 as equal, which would hide a
  // changed number type. A failed ASSERT ends only this call, not the callers above it.
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_object()) {
    // Equal sizes keep ib from running past its end in the loop below, which advances both
    // iterators together and so also checks key order.
    ASSERT_EQ(a.size(), b.size()) << where;
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
      ASSERT_EQ(ia.key(), ib.key()) << where;
      expectSame(ia.value(), ib.value(), where + "." + ia.key());
    }
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t i = 0; i < a.size(); ++i) expectSame(a[i], b[i], where + "[" + std::to_string(i) + "]");
  } else if (a.is_number_float()) {
    EXPECT_EQ(a.dump(), b.dump()) << where;
    // With == the values -0.0 and 0.0 are equal, so the sign is compared separately.
    EXPECT_EQ(std::signbit(a.get<double>()), std::signbit(b.get<double>())) << where;
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

TEST(JsonParse, ReadsEveryTextAsTheReferenceParserDoes) {
  const std::string cases[] = {
      // values and number types
      R"([{"action":"READ","key":"a","n":5,"m":-5,"f":1.5,"e":1e2,"z":0,"b":true,"x":null}])",
      "[0, -0, -0.0, 0.0, 1E400, -1e-400, 18446744073709551615, 18446744073709551616, -9223372036854775808,"
      " -9223372036854775809, 9223372036854775807, 9223372036854775808, 0.1, 123456789012345678901234567890]",
      R"({"b":1,"a":2,"b":3})",  // repeated key
      R"({"date":"2024-01-02","list":[-0.5,-01]})",
      // strings and escapes
      R"(["\u00e9\ud83d\ude00", "tab\there", "\"q\"", "\\", "\/", "é😀"])",
      R"(["\ud800"])",
      R"(["\udc00x"])",
      R"(["\ud800\u0041", "\uDBFF\uDFFF", "\u0000", "\ud83d"])",
      R"(["\ud83d"])",
      R"(["\uDBFF\uDFFF\u0000"])",
      "[-0e0, -0E-0, 1.0e+2, -0]",
      "[\"\xff\"]",       // invalid UTF-8
      "[\"a\x01\"]",      // control character
      "\xEF\xBB\xBF[1]",  // byte order mark
      // malformed
      "",
      " ",
      "[",
      "[1,]",
      "{\"a\":}",
      "01",
      "[1] x",
      "nul",
      "[1e]",
      "{'a':1}",
      "[.5]",
      "[+1]",
      "NaN",
      // whitespace and scalars at the top
      " \n\t\r[ 1 , { } , [ ] ]\n",
      "\"text\"",
      "42",
      "true",
  };
  for (const auto& text : cases) {
    // The false turns exceptions off: malformed text gives a discarded value, which can be
    // compared with the other parser's result.
    const Json reference = Json::parse(text, nullptr, false);
    const Json fast = kv::parseOrderedJson(text);
    ASSERT_EQ(fast.is_discarded(), reference.is_discarded()) << text;
    // A text that both parsers refuse has passed already and has no content to compare.
    if (!reference.is_discarded()) expectSame(fast, reference, text);
  }
}

// The first text holds a string of 204800 characters, the second 2000 nested lists. expectSame
// recurses once per level, so a deeper case also costs the test itself stack.
TEST(JsonParse, LargeAndDeepTexts) {
  const std::string big = "[{\"action\":\"SAVE\",\"data\":\"" + std::string(200 * 1024, 'x') + "\"}]";
  expectSame(kv::parseOrderedJson(big), Json::parse(big), "big");

  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += '[';
  for (int i = 0; i < 2000; ++i) deep += ']';
  expectSame(kv::parseOrderedJson(deep), Json::parse(deep), "deep");
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "core/CallJson.h"
#include "core/Errors.h"

namespace {

using Json = nlohmann::ordered_json;

std::string nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(CallJson, LimitsAreCheckedBeforeParsingWithAClearError) {
  struct Case {
    std::string name, text, error;
  };
  const Case cases[] = {
      {"arrays", nested(kv::kMaxCallDepth + 1, "[", "]"), "nested too deeply"},
      {"objects", nested(kv::kMaxCallDepth + 1, "{\"a\":", "}"), "nested too deeply"},
      // Not even valid JSON: the depth alone refuses it, before any parser recurses.
      {"unclosed", std::string(1'000'000, '['), "nested too deeply"},
      {"size", "[\"" + std::string(kv::kMaxCallBytes, 'x') + "\"]", "too large"},
  };
  for (const auto& c : cases) {
    try {
      kv::parseCallJson(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const kv::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // Brackets inside strings are not nesting; the limit itself is allowed.
  EXPECT_EQ(kv::parseCallJson("[\"" + std::string(1000, '[') + "\"]")[0].get<std::string>().size(), 1000u);
  EXPECT_FALSE(kv::parseCallJson(nested(kv::kMaxCallDepth, "[", "]")).is_discarded());
}

TEST(CallJson, NestingDepthSkipsStringsWithTheirEscapes) {
  struct Case {
    const char* text;
    int depth;
  };
  const Case cases[] = {
      {R"([1,[2,{"a":[3]}]])", 4},
      {R"(["[[[", "{{"])", 1},
      {R"(["a\"[[", [1]])", 2},   // an escaped quote does not end the string
      {R"(["a\\", [[1]]])", 3},   // an escaped backslash does not escape the quote
      {R"(["\\\"[", [1]])", 2},   // three backslashes: the quote is escaped again
      {R"([["unclosed [[[)", 2},  // a string that never ends hides what follows
      {R"("")", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::jsonNestingDepth(c.text), c.depth) << c.text;
}

TEST(CallJson, LoneSurrogatesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(["a\ud800b"])",
       "a\xEF\xBF\xBD"
       "b"},
      {R"(["\udc00"])", "\xEF\xBF\xBD"},
      {R"(["\uD83D"])", "\xEF\xBF\xBD"},
      {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},  // a pair stays a pair
      {R"(["\ud83d\ud83d\ude00"])", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(["x\\ud800"])", "x\\ud800"},  // an escaped backslash, not an escape
  };
  for (const auto& [text, expected] : cases) {
    const auto value = kv::parseCallJson(text);
    ASSERT_FALSE(value.is_discarded()) << text;
    EXPECT_EQ(value[0].get<std::string>(), expected) << text;
  }
  EXPECT_TRUE(kv::parseCallJson("[\"\\ud800\"").is_discarded());
}

TEST(CallJson, RepliesReplaceBytesThatAreNotUtf8) {
  const Json reply = {{"caf\xe9", "x\xff"}, {"ok", "\xE2\x82\xAC"}};
  EXPECT_EQ(kv::replyJsonText(reply), "{\"caf\xEF\xBF\xBD\":\"x\xEF\xBF\xBD\",\"ok\":\"\xE2\x82\xAC\"}");
  EXPECT_EQ(kv::replyErrorText(kv::Error("bad \xC3")), "bad \xEF\xBF\xBD");
}

}  // namespace

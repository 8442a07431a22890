/*
 * Checks how console calls relayed from a page become log text. The first test hands ready-made
 * argument lists to formatConsoleMessage, which fills in printf-like directives and joins what is
 * left with spaces. The second gives whole JSON messages to parseConsoleMessage, which reads the
 * level, formats the args and puts a stack on a new line. Both walk a table, so a new case is one
 * more row.
 */
#include <gtest/gtest.h>

#include "platform/ConsoleFormat.h"

namespace kv::platform {
namespace {

// A string argument as the page's relay describes it.
ConsoleArgument str(std::string s, std::string asInt = "NaN", std::string asFloat = "NaN") {
  // The text fills both leading fields, so s is copied twice; moving it into the first could leave
  // the second empty.
  return {s, s, std::move(asInt), std::move(asFloat)};
}
ConsoleArgument num(std::string text, std::string asInt) {
  // The printed number doubles as its float form; only the integer form is given apart, as 42 for
  // 42.9.
  return {text, text, std::move(asInt), text};
}
ConsoleArgument obj(std::string json) {
  return {json, json, "NaN", "NaN"};
}

struct FormatCase {
  const char* name;
  std::vector<ConsoleArgument> args;
  bool format;
  std::string expected;
};

TEST(ConsoleFormat, SubstitutesAsBrowsersDo) {
  // Number forms come ready-made with the argument: for "n=%d", the 12px argument prints its third
  // field, 12. %c uses up an argument but prints nothing, so "%cred%c" takes two and leaves red.
  // An empty format still counts as a piece, hence the leading space in " x".
  const FormatCase cases[] = {
      {"plain arguments are joined by spaces",
       {str("a"), num("1", "1"), obj("{\"k\":true}")},
       true,
       "a 1 {\"k\":true}"},
      {"a string", {str("%s!"), str("hi")}, true, "hi!"},
      {"an integer from a fraction", {str("%d|%i"), num("42.9", "42"), num("-7.5", "-7")}, true, "42|-7"},
      {"an integer from text", {str("n=%d"), str("12px", "12", "12")}, true, "n=12"},
      {"no integer", {str("%i"), obj("{}")}, true, "NaN"},
      {"a float", {str("%f"), str("3.5e2x", "3", "350")}, true, "350"},
      {"objects", {str("%o and %O"), obj("[1,2]"), obj("{\"a\":1}")}, true, "[1,2] and {\"a\":1}"},
      {"styling shows nothing", {str("%cred%c"), str("color:red"), str("")}, true, "red"},
      {"a percent sign", {str("100%% of %s"), str("it")}, true, "100% of it"},
      {"a lone percent sign", {str("50%")}, true, "50%"},
      {"unknown directives stay", {str("%x %s"), str("a")}, true, "%x a"},
      {"directives without arguments stay", {str("%s and %d"), str("one")}, true, "one and %d"},
      {"arguments left are appended", {str("%s"), str("a"), num("2", "2"), obj("null")}, true, "a 2 null"},
      {"a literal first argument is not a format", {str("%s%%"), str("a")}, false, "%s%% a"},
      {"no arguments", {}, true, ""},
      {"an empty format", {str(""), str("x")}, true, " x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatConsoleMessage(c.args, c.format), c.expected) << c.name;
  }
}

struct MessageCase {
  const char* json;
  ConsoleLevel level;
  std::string text;
};

TEST(ConsoleFormat, ReadsTheRelaysMessages) {
  const MessageCase cases[] = {
      {R"({"level":"warn","format":true,"args":[{"t":"%s=%d","s":"%s=%d","i":"NaN","f":"NaN"},)"
       R"({"t":"n","s":"n","i":"NaN","f":"NaN"},{"t":"5","s":"5","i":"5","f":"5"}]})",
       ConsoleLevel::warn, "n=5"},
      {R"({"level":"error","format":false,"args":[{"t":"boom"}]})", ConsoleLevel::error, "boom"},
      {R"({"level":"info","args":[{"t":"a"},{"t":"b"}]})", ConsoleLevel::info, "a b"},
      {R"({"level":"debug","args":[]})", ConsoleLevel::debug, ""},
      {R"({"level":"log","format":true,"args":[{"t":"Trace"}],"stack":"f@x.js:1:2"})", ConsoleLevel::log,
       "Trace\nf@x.js:1:2"},
      // Anything a page posts to the handler itself.
      {R"({"level":"shout","args":"nope"})", ConsoleLevel::log, ""},
      {R"({"args":[1,"two",{"t":3}],"format":"yes"})", ConsoleLevel::log, "1 \"two\" "},
      {R"({"level":7,"args":[{"t":"%s"}],"format":true})", ConsoleLevel::log, "%s"},
  };
  // An object yields a message even when its fields have the wrong type: an unknown or numeric
  // level becomes log, args that is no array gives empty text, and {"t":3} adds an empty piece,
  // hence the trailing space.
  for (const auto& c : cases) {
    const auto message = parseConsoleMessage(c.json);
    ASSERT_TRUE(message.has_value()) << c.json;
    EXPECT_EQ(message->level, c.level) << c.json;
    EXPECT_EQ(message->text, c.text) << c.json;
  }
  // Broken JSON, or JSON with no object at the top, gives no message.
  for (const char* notAMessage : {"", "[1]", "\"text\"", "{\"level\":", "null"}) {
    EXPECT_FALSE(parseConsoleMessage(notAMessage).has_value()) << notAMessage;
  }
}

}  // namespace
}  // namespace kv::platform

/*
 * Checks how GlobalConfig::parse turns a JSON document into a config: which members it reads, what
 * it fills in for missing ones and which wrong types it refuses. entryOf wraps one SDK element in
 * a minimal document, so the entry cases pass through the same parse as whole documents. The error
 * cases compare the full message, so new wording fails them just as a new rule does.
 */
#include <gtest/gtest.h>

#include "config/GlobalConfig.h"

namespace {

using Json = nlohmann::ordered_json;
using kv::GlobalConfig;
using kv::SdkEntry;

// at(0) throws when the parse yields no entry, so a dropped element fails the test instead of
// reading past the end.
SdkEntry entryOf(const char* elementJson) {
  return GlobalConfig::parse(Json{{"all_flutter_sdks", Json::array({Json::parse(elementJson)})}}).sdks.at(0);
}

// A given id wins; otherwise static-sdk-assets/quiz yields quiz, and a path with nothing after its
// slash yields the main_file. With neither, the id stays empty, although mainFile still becomes
// index.html.
TEST(SdkEntry, MembersAndTheDefaultsOfTheId) {
  struct Case {
    const char* element;
    SdkEntry expected;
  };
  const Case cases[] = {
      {R"({"local_path":"static-sdk-assets/quiz"})", {"quiz", "index.html", "static-sdk-assets/quiz", "", ""}},
      {R"({"main_file":"app.html"})", {"app.html", "app.html", "", "", ""}},
      {R"({})", {"", "index.html", "", "", ""}},
      {R"({"local_path":"static-sdk-assets/","main_file":"m.html"})",
       {"m.html", "m.html", "static-sdk-assets/", "", ""}},
      {R"({"id":"x","main_file":"a/b.html","local_path":"p/q","remote_path":"/q.zip","remote_cdn_url":"https://c"})",
       {"x", "a/b.html", "p/q", "/q.zip", "https://c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(entryOf(c.element), c.expected) << c.element;
  EXPECT_EQ(entryOf(R"({"local_path":"static-sdk-assets/quiz"})").assetFolder(), "quiz");
  EXPECT_EQ(entryOf(R"({"local_path":"quiz"})").assetFolder(), "quiz");
  EXPECT_EQ(entryOf(R"({})").assetFolder(), "");
}

// A text in place of the base_cdn_urls list counts as an empty list, while a list holding a
// non-text fails the parse in the next test.
TEST(GlobalConfig, ReadsItsMembersAndIgnoresTheRest) {
  const auto config = GlobalConfig::parse(Json::parse(R"({
    "id": "doc-7", "base_api_urls": ["https://api"], "base_cdn_urls": "not a list", "extra": {"x": 1},
    "all_flutter_sdks": [{"id": "a"}, {"id": "b"}, {"id": "a", "main_file": "second.html"}]})"));
  EXPECT_EQ(config.id, "doc-7");
  EXPECT_EQ(config.baseApiUrls, std::vector<std::string>{"https://api"});
  EXPECT_TRUE(config.baseCdnUrls.empty());
  ASSERT_EQ(config.sdks.size(), 3u);
  EXPECT_EQ(kv::findSdk(config, "a")->mainFile, "index.html");  // the first of equal ids
  EXPECT_EQ(kv::findSdk(config, "b")->id, "b");
  // Ids match by exact case, and an empty id finds nothing.
  EXPECT_FALSE(kv::findSdk(config, "A"));
  EXPECT_FALSE(kv::findSdk(config, ""));

  EXPECT_TRUE(GlobalConfig::parse(Json::object()).sdks.empty());
}

// Entries are counted from 0, so the 3 in [{}, 3] is reported as entry 1. A null main_file is a
// wrong type, not a missing member, and gets no default.
TEST(GlobalConfig, MembersOfTheWrongTypeFailTheParse) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id": 5})", "Config document: \"id\" must be a text"},
      {R"({"all_flutter_sdks": "quiz"})", "Config document: \"all_flutter_sdks\" must be a list"},
      {R"({"all_flutter_sdks": [{}, 3]})", "Config document: SDK entry 1 must be an object"},
      {R"({"all_flutter_sdks": [{"main_file": null}]})",
       "Config document: \"main_file\" of SDK entry 0 must be a text"},
      {R"({"all_flutter_sdks": [{"local_path": ["a"]}]})",
       "Config document: \"local_path\" of SDK entry 0 must be a text"},
      {R"({"all_flutter_sdks": [{"remote_cdn_url": 1}]})",
       "Config document: \"remote_cdn_url\" of SDK entry 0 must be a text"},
      {R"({"base_cdn_urls": ["https://a", 2]})", "Config document: \"base_cdn_urls\" must hold only texts"},
      {R"([])", "Config document must be a JSON object"},
  };
  for (const auto& [doc, text] : cases) {
    try {
      GlobalConfig::parse(Json::parse(doc));
      ADD_FAILURE() << "parsed: " << doc;
    } catch (const kv::ConfigFormatError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
}

}  // namespace

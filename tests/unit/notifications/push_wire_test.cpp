/*
 * Checks the text formats of push messaging: wire messages parsed and written out again for the
 * page, topic names, and broker addresses. Parsing and page output are tested as one round trip,
 * compared as text, so that member order and nulls are covered. Refusals come as Error, and for
 * messages the exact wording matters because it names the faulty member.
 */
#include <gtest/gtest.h>

#include "core/Errors.h"
#include "notifications/BrokerAddress.h"
#include "notifications/PushMessageJson.h"
#include "notifications/PushTopics.h"

namespace kv::notifications {
namespace {

TEST(PushWireTest, PageObjectKeepsMemberOrderAndNullsAbsentParts) {
  struct Case {
    const char* wire;
    const char* page;
  };
  // The page gets every member in a fixed order, with null for absent ones, except that absent
  // data becomes {}. Inside data the sender's order stays, b before a. A fractional sentTime is
  // cut, not rounded: 1700000000123.9 gives 1700000000123.
  const Case cases[] = {
      {R"({"data":{"b":"2","a":"1"},"ttl":60,"messageId":"m"})",
       R"({"messageId":"m","from":null,"category":null,"collapseKey":null,"data":{"b":"2","a":"1"},)"
       R"("notification":null,"sentTime":null,"ttl":60})"},
      {R"({"notification":{"title":"T"},"sentTime":1700000000123.9})",
       R"({"messageId":null,"from":null,"category":null,"collapseKey":null,"data":{},)"
       R"("notification":{"title":"T","body":null,"android":null},"sentTime":1700000000123,"ttl":null})"},
      {R"({"notification":{"body":"B","android":{"imageUrl":"u"}},"from":"/topics/news"})",
       R"({"messageId":null,"from":"/topics/news","category":null,"collapseKey":null,"data":{},)"
       R"("notification":{"title":null,"body":"B","android":{"channelId":null,"imageUrl":"u"}},"sentTime":null,"ttl":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(pageObject(parseWireMessage(c.wire)).dump(), c.page) << c.wire;
}

TEST(PushWireTest, MalformedMessagesAreRefusedWithTheMember) {
  struct Case {
    const char* wire;
    const char* error;
  };
  const Case cases[] = {
      {"not json", "Push message: not valid JSON"},
      {"[1]", "Push message: must be a JSON object"},
      {R"({"messageId":5})", "Push message: 'messageId' must be a text"},
      {R"({"data":"x"})", "Push message: 'data' must be an object"},
      {R"({"notification":{"android":{"channelId":1}}})",
       "Push message: 'notification.android.channelId' must be a text"},
      {R"({"sentTime":"now"})", "Push message: 'sentTime' must be a number"},
      {R"({"ttl":1e300})", "Push message: 'ttl' must be a whole number of a sane size"},
  };
  for (const auto& c : cases) {
    try {
      parseWireMessage(c.wire);
      // Reached only when the parser accepts the message; an exception of another type isn't
      // caught here and fails the test as well.
      ADD_FAILURE() << c.wire;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(PushWireTest, TopicNamesCannotReachFurtherThanOneTopic) {
  EXPECT_EQ(namedTopic("shop", "news"), "shop/topics/news");
  EXPECT_EQ(deviceTopic("shop", "ab12"), "shop/devices/ab12");
  EXPECT_NO_THROW(requireTopicName("news-2024_a.b~%"));
  // In MQTT, # and + are wildcards and / separates levels, so any of them would let a name cover
  // other topics. Empty names, spaces and non-ASCII bytes are refused too, and project ids follow
  // suit.
  for (const char* bad : {"", "#", "news/+", "a/b", "new s", "caf\xc3\xa9"}) {
    EXPECT_THROW(requireTopicName(bad), Error) << bad;
    EXPECT_THROW(requireProjectId(bad), Error) << bad;
  }
}

TEST(PushWireTest, BrokerAddressIsTlsOnly) {
  // Without a port the address gets 8883, the registered port for MQTT over TLS. User info and a
  // path are refused, not ignored.
  const auto a = parseBrokerAddress("mqtts://push.example.com");
  EXPECT_EQ(a.host, "push.example.com");
  EXPECT_EQ(a.port, 8883);
  EXPECT_EQ(parseBrokerAddress("mqtts://127.0.0.1:41883").port, 41883);
  for (const char* bad :
       {"mqtt://host:1883", "https://host", "mqtts://", "mqtts://u:p@host", "mqtts://host/x", "host"}) {
    EXPECT_THROW(parseBrokerAddress(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace kv::notifications

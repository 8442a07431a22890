/*
 * Gives each test a fresh notification service and turns the scripts sent to a fake page back into
 * JSON events.
 */
#include "NotificationsFixture.h"

#include "notifications/LocalNotificationService.h"
#include "notifications/NotificationActions.h"
#include "support/CoreLoop.h"

namespace kv::notifications::test {

void NotificationsFixture::SetUp() {
  BridgeFixture::SetUp();
  LocalNotificationService::resetForTests();
  registerNotificationActions(bridge::ActionTable::instance());
}

void NotificationsFixture::TearDown() {
  // Taken down in the reverse order of SetUp, while the bridge fixture is still in place.
  LocalNotificationService::resetForTests();
  BridgeFixture::TearDown();
}

std::vector<bridge::Json> NotificationsFixture::eventsOf(const kv::test::FakeWebViewController& page) {
  kv::test::drainLoop();
  std::vector<bridge::Json> out;
  const std::string open = "SdkReceiveMessage(";
  for (const auto& script : page.scripts) {
    // The event is the text between "SdkReceiveMessage(" and the first ");" that ends a line, so
    // each script must contain that call.
    const auto start = script.find(open) + open.size();
    const auto end = script.find(");\n", start);
    out.push_back(bridge::Json::parse(script.substr(start, end - start)));
  }
  return out;
}

}  // namespace kv::notifications::test

#pragma once
#include "BridgeFixture.h"

namespace kv::notifications::test {

// The bridge fixture with the notification actions registered and a fresh local notification
// service; events the page receives are read back from the fake controller.
class NotificationsFixture : public bridge::test::BridgeFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Every event delivered to `page` so far, after letting spawned deliveries run.
  std::vector<bridge::Json> eventsOf(const kv::test::FakeWebViewController& page);
  std::vector<bridge::Json> events() { return eventsOf(*controller); }
};

}  // namespace kv::notifications::test

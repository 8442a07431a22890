/*
 * Stands in for desktop notifications and push messaging by keeping what callers send in public
 * fields and answering from others that the test sets. An asynchronous operation that checks
 * `error` does so when awaited, since an asio awaitable starts suspended, and throws before it
 * records anything. Callbacks handed over by the code under test are kept, and tap(), deliver()
 * and open() later call them synchronously.
 */
#include "support/FakeNotificationPorts.h"

#include "core/Errors.h"

namespace kv::test {

boost::asio::awaitable<void> FakeNotifications::initialize() {
  if (!error.empty()) throw Error(error);
  ++initialized;
  co_return;
}

boost::asio::awaitable<void> FakeNotifications::show(platform::DesktopNotification notification,
                                                     std::function<void()> onTap) {
  if (!error.empty()) throw Error(error);
  // A second notification with the same id replaces the first one's callback, while `shown` keeps
  // both.
  taps[notification.id] = std::move(onTap);
  shown.push_back(std::move(notification));
  co_return;
}

boost::asio::awaitable<bool> FakeNotifications::windowActive() {
  co_return active;
}

bool FakeNotifications::tap(const std::string& id) {
  auto it = taps.find(id);
  if (it == taps.end()) return false;
  // The callback stays in the map, so the same notification can be tapped again.
  it->second();
  return true;
}

std::vector<platform::PushApp> FakePushService::apps() {
  if (!app) return {};
  return {*app};
}

platform::PushApp FakePushService::defaultApp() {
  if (!app) throw platform::PushError("no-app", "No push app has been initialized");
  return *app;
}

boost::asio::awaitable<platform::PushApp> FakePushService::initializeApp(platform::PushAppOptions options) {
  if (!error.empty()) throw Error(error);
  // Recorded ahead of the duplicate check, so a refused attempt counts too.
  inits.push_back(options);
  if (duplicateOnInit) {
    // The app is stored before the throw, so a caller that catches duplicate-app finds
    // `earlier-project` through apps() or defaultApp(), not the project it asked for.
    app = platform::PushApp{"[DEFAULT]", "earlier-project"};
    throw platform::PushError("duplicate-app", "A default push app exists already");
  }
  app = platform::PushApp{"[DEFAULT]", options.projectId};
  co_return *app;
}

boost::asio::awaitable<std::optional<std::string>> FakePushService::token() {
  if (!error.empty()) throw Error(error);
  co_return tokenValue;
}

boost::asio::awaitable<void> FakePushService::subscribe(std::string topic) {
  if (!error.empty()) throw Error(error);
  subscribed.push_back(std::move(topic));
  co_return;
}

boost::asio::awaitable<void> FakePushService::unsubscribe(std::string topic) {
  if (!error.empty()) throw Error(error);
  unsubscribed.push_back(std::move(topic));
  co_return;
}

boost::asio::awaitable<std::optional<platform::PushMessage>> FakePushService::initialMessage() {
  if (!error.empty()) throw Error(error);
  co_return initial;
}

boost::asio::awaitable<std::string> FakePushService::requestPermission(bool alert, bool badge, bool sound) {
  if (!error.empty()) throw Error(error);
  permissions.emplace_back(alert, badge, sound);
  co_return "authorized";
}

void FakePushService::deliver(const platform::PushMessage& message) {
  for (const auto& listener : foreground) listener(message);
}

void FakePushService::open(const platform::PushMessage& message) {
  for (const auto& listener : opened) listener(message);
}

}  // namespace kv::test

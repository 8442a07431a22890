/*
 * Keeps the messages behind shown notifications in local storage, so that a tap can be matched to
 * its message by token. The array is loaded on first use, changed in memory and saved whole after
 * each change.
 */
#include "notifications/ShownPushNotifications.h"

#include "core/Errors.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "notifications/PushMessageJson.h"
#include "storage/LocalStorageService.h"

namespace kv::notifications {
namespace {

constexpr Logger kLog{tags::PushNotif};
constexpr const char* kRecordKey = "push_shown_notifications";
// Older notifications have long left the screen; their taps start the shell without a message.
constexpr std::size_t kKept = 32;

}  // namespace

boost::asio::awaitable<void> ShownPushNotifications::load() {
  if (records_) co_return;
  auto stored = co_await LocalStorageService::instance().readData(kRecordKey);
  // Another call may have loaded them while this one read.
  if (records_) co_return;
  // A stored value that is not an array is dropped, and the next save replaces it.
  records_ = stored && stored->is_array() ? bridge::Json(*stored) : bridge::Json::array();
}

boost::asio::awaitable<void> ShownPushNotifications::store() {
  co_await LocalStorageService::instance().save(StorageNamespace::global, kRecordKey,
                                                LocalStorageService::Json(*records_));
}

boost::asio::awaitable<void> ShownPushNotifications::remember(std::string token, platform::PushMessage message) {
  co_await load();
  // New records go to the end, so trimming from the front removes the oldest: the 33rd record
  // pushes out the first.
  records_->push_back(bridge::Json{{"token", token}, {"message", pageObject(message)}});
  while (records_->size() > kKept) records_->erase(records_->begin());
  co_await store();
}

boost::asio::awaitable<std::optional<platform::PushMessage>> ShownPushNotifications::take(std::string token) {
  co_await load();
  for (auto it = records_->begin(); it != records_->end(); ++it) {
    if (!it->is_object() || it->value("token", bridge::Json()) != token) continue;
    // The text is copied out first because erasing invalidates the iterator. The record is removed
    // and saved before parsing, so an unreadable message is not kept for another try.
    const std::string text = it->value("message", bridge::Json()).dump();
    records_->erase(it);
    co_await store();
    try {
      co_return parseWireMessage(text);
    } catch (const std::exception& e) {
      kLog.warn("Shown push message of a tapped notification is unreadable: " + errorText(e));
      co_return std::nullopt;
    }
  }
  co_return std::nullopt;
}

}  // namespace kv::notifications

/*
 * Converts push messages between the struct the program uses and the JSON object used for pages,
 * stored records and the broker. Writing puts null where a value is absent, and reading takes null
 * as absent, so a written message can be read back. Reading is strict about types: the first
 * member of the wrong kind throws an error with its full path, and unknown members are ignored.
 */
#include "notifications/PushMessageJson.h"

#include <cmath>

#include "core/JsonParse.h"

namespace kv::notifications {
namespace {

using bridge::Json;

Json textOrNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

// Reads typed members of one JSON object and keeps only a reference to it, so the object must
// outlive the reader. The prefix in where_ makes errors name the whole path, such as
// notification.title.
class WireReader {
 public:
  explicit WireReader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  std::optional<std::string> text(const char* name) const {
    const Json* value = find(name);
    if (!value) return std::nullopt;
    if (!value->is_string()) fail(name, "a text");
    return value->get<std::string>();
  }

  std::optional<std::int64_t> wholeNumber(const char* name) const {
    const Json* value = find(name);
    if (!value) return std::nullopt;
    if (!value->is_number()) fail(name, "a number");
    if (value->is_number_float()) {
      // Fractions are rounded down: 12.7 becomes 12 and -1.5 becomes -2. The bound lies below
      // 2^53, so accepted values are exact as doubles, and it also keeps the cast within range; an
      // infinity or NaN fails the first test.
      const double number = std::floor(value->get<double>());
      if (!std::isfinite(number) || std::fabs(number) > 9.0e15) fail(name, "a whole number of a sane size");
      return static_cast<std::int64_t>(number);
    }
    // A value above INT64_MAX would turn negative when read as a signed number.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      fail(name, "a whole number of a sane size");
    }
    return value->get<std::int64_t>();
  }

  // The member as an object, or nullptr when absent or null.
  const Json* object(const char* name) const {
    const Json* value = find(name);
    if (value && !value->is_object()) fail(name, "an object");
    return value;
  }

 private:
  const Json* find(const char* name) const {
    auto it = object_.find(name);
    // A null member is treated like a missing one, because pageObject writes null for absent
    // values.
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  [[noreturn]] void fail(const char* name, const char* kind) const {
    throw Error("Push message: '" + where_ + name + "' must be " + kind);
  }

  const Json& object_;
  std::string where_;
};

}  // namespace

Json pageObject(const platform::PushMessage& message) {
  Json out = Json::object();
  out["messageId"] = textOrNull(message.messageId);
  out["from"] = textOrNull(message.from);
  out["category"] = textOrNull(message.category);
  out["collapseKey"] = textOrNull(message.collapseKey);
  out["data"] = message.data;
  // A default Json is null, so a message without a notification still has that member, as null.
  // The android part below works the same way.
  Json notification;
  if (message.notification) {
    notification = Json::object();
    notification["title"] = textOrNull(message.notification->title);
    notification["body"] = textOrNull(message.notification->body);
    Json android;
    if (message.notification->android) {
      android = Json::object();
      android["channelId"] = textOrNull(message.notification->android->channelId);
      android["imageUrl"] = textOrNull(message.notification->android->imageUrl);
    }
    notification["android"] = std::move(android);
  }
  out["notification"] = std::move(notification);
  out["sentTime"] = message.sentTime ? Json(*message.sentTime) : Json();
  out["ttl"] = message.ttl ? Json(*message.ttl) : Json();
  return out;
}

platform::PushMessage parseWireMessage(const std::string& text) {
  Json doc = parseOrderedJson(text);
  if (doc.is_discarded()) throw Error("Push message: not valid JSON");
  if (!doc.is_object()) throw Error("Push message: must be a JSON object");
  WireReader top(doc, "");
  platform::PushMessage message;
  message.messageId = top.text("messageId");
  message.from = top.text("from");
  message.category = top.text("category");
  message.collapseKey = top.text("collapseKey");
  // Without a data object the message keeps its default data; the contents are copied without
  // checking the types inside.
  if (const Json* data = top.object("data")) message.data = *data;
  if (const Json* notification = top.object("notification")) {
    WireReader part(*notification, "notification.");
    platform::PushNotificationPart n;
    n.title = part.text("title");
    n.body = part.text("body");
    if (const Json* android = part.object("android")) {
      WireReader a(*android, "notification.android.");
      // Braces fix the evaluation order from left to right, so a bad channelId is reported before
      // a bad imageUrl.
      n.android = platform::PushAndroidPart{a.text("channelId"), a.text("imageUrl")};
    }
    message.notification = std::move(n);
  }
  message.sentTime = top.wholeNumber("sentTime");
  message.ttl = top.wholeNumber("ttl");
  return message;
}

}  // namespace kv::notifications

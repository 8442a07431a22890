/*
 * Handles a page's navigate, close and error messages by passing their values to the context's
 * callbacks. A callback that is not set is skipped, but type checks still run, so a mistyped
 * reason or error throws either way.
 */
#include "bridge/LifecycleActions.h"

#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::bridge {
namespace {

constexpr Logger kLog{tags::Bridge};

// A member of an object payload, or null.
Json payloadMember(const BridgeMessage& message, const char* name) {
  if (!message.payload.is_object()) return Json();
  auto it = message.payload.find(name);
  return it == message.payload.end() ? Json() : *it;
}

std::string textForm(const Json& value) {
  // Non-strings become compact JSON. The replace handler keeps invalid UTF-8 from making dump
  // throw while an error is being logged.
  return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void handleNavigate(BridgeContext& context, const BridgeMessage& message) {
  Json target = Json::object();
  if (message.payload.is_object()) {
    target = message.payload;
  } else {
    // A bare payload is wrapped: "home" becomes {"route": "home"}, and null gives a null route.
    target["route"] = message.payload;
  }
  if (context.navigate) context.navigate(std::move(target));
}

void handleClose(BridgeContext& context, const BridgeMessage& message) {
  // The message's own field wins; the payload member is only the fallback.
  Json reason = message.reason ? Json(*message.reason) : payloadMember(message, "reason");
  if (!reason.is_null() && !reason.is_string()) {
    throw BridgeTypeError("Type error: 'reason' must be a string, not " + jsonTypeName(reason));
  }
  if (context.goHome) {
    context.goHome(reason.is_null() ? std::nullopt : std::optional<std::string>(reason.get<std::string>()));
  }
}

void handleError(BridgeContext& context, const BridgeMessage& message) {
  Json error = message.error ? Json(*message.error) : payloadMember(message, "error");
  if (error.is_null()) error = "Unknown error";
  // Logged before the type check, so the content of a mistyped error is recorded even though the
  // handler then throws.
  kLog.error("SDK ERROR: " + oneLine(textForm(error)));
  if (!error.is_string()) {
    throw BridgeTypeError("Type error: 'error' must be a string, not " + jsonTypeName(error));
  }
  if (context.onError) context.onError(error.get<std::string>());
}

}  // namespace kv::bridge

/*
 * Carries a page's call from the web view to its reply. The caller's origin is checked first, then
 * the argument is decoded, and the message goes either to a table handler, whose result is the
 * reply, or to the second stage, which always leads to a null reply. Each call locks the weakly
 * held context and keeps it alive until its coroutine ends.
 */
#include "bridge/Dispatcher.h"

#include <string_view>

#include "bridge/ActionTable.h"
#include "bridge/CallerCheck.h"
#include "bridge/DispatchStages.h"
#include "bridge/LifecycleActions.h"
#include "core/CallJson.h"
#include "core/Errors.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::bridge {
namespace {

constexpr Logger kLog{tags::BridgeProto};

// A text argument decoded; throws for text that is not JSON.
Json decodeText(const std::string& text) {
  Json value = parseCallJson(text);
  // The parser reports bad text through a discarded value, so it must be tested before the value
  // is used.
  if (value.is_discarded()) throw Error("Bridge message is not valid JSON");
  return value;
}

}  // namespace

std::optional<Json> decodeCall(Json& arguments) {
  if (!arguments.is_array() || arguments.empty()) return std::nullopt;
  Json& argument = arguments[0];
  // An object is moved out of the caller's array, so the argument must not be read again
  // afterwards.
  if (argument.is_object()) return std::move(argument);
  if (!argument.is_string()) return std::nullopt;
  Json map = decodeText(argument.get<std::string>());
  // The text null is a valid message with nothing to do, unlike the text 5 or [], which throws
  // below.
  if (map.is_null()) return std::nullopt;
  if (!map.is_object()) throw Error("Bridge message is not an object");
  return map;
}

std::optional<BridgeActionFromSdk> tableAction(const Json& map) {
  // A message such as {"action": 5} throws here, so the page's call fails before the second stage
  // could swallow the error.
  const auto text = optionalText(map, "action");
  const auto action = text ? bridgeActionFromText(*text) : std::nullopt;
  // Life-cycle actions are held back here, so they reach the second stage whether or not the table
  // has an entry for them.
  if (!action || isLifecycleAction(*action)) return std::nullopt;
  return action;
}

// The first stage has already decoded the argument into this object, exactly as decoding it
// again would.
void secondStage(BridgeContext& context, const Json& map) {
  // The parse is inside the try as well: a mistyped member is logged here and the page still gets
  // its null reply.
  try {
    auto message = BridgeMessage::fromJson(map);
    std::string line = "Bridge \u2190 " + oneLine(message.action);
    if (message.url) line += " " + oneLine(*message.url);
    if (message.path) line += " " + oneLine(*message.path);
    kLog.debug(line);
    auto action = bridgeActionFromText(message.action);
    if (!action) {
      kLog.warn("Unknown action: " + oneLine(message.action));
      return;
    }
    switch (*action) {
      case BridgeActionFromSdk::ready:
        if (context.onReady) context.onReady();
        break;
      case BridgeActionFromSdk::navigate:
        handleNavigate(context, message);
        break;
      case BridgeActionFromSdk::close:
        handleClose(context, message);
        break;
      case BridgeActionFromSdk::error:
        handleError(context, message);
        break;
      // A known action that has no table entry ends here, with only the debug line above as a
      // trace.
      default:
        break;
    }
  } catch (const std::exception& e) {
    kLog.error("Error processing message", e);
  }
}

boost::asio::awaitable<Json> dispatch(BridgeContext& context, const platform::CallerFrame& caller, Json arguments) {
  // Asked for on every call, so a changed list takes effect at once. An unset callback gives an
  // empty list, which matches no caller.
  const auto trusted = context.trustedOrigins ? context.trustedOrigins() : std::vector<std::string>{};
  if (!callerTrusted(caller, trusted)) {
    kLog.warn("Refused a bridge call from a frame of origin " + oneLine(caller.origin));
    throw Error("The bridge serves only the shell's own pages; refused a call from " + caller.origin);
  }

  // Decoding comes after the origin check, so text from a refused frame is never parsed.
  auto map = decodeCall(arguments);
  if (!map) co_return Json();
  if (auto action = tableAction(*map)) {
    if (const ActionEntry* entry = ActionTable::instance().find(*action)) {
      std::optional<BridgeMessage> message;
      // Parsed only for handlers that ask for it, so a mistyped member, such as a numeric url,
      // does not fail the other actions.
      if (entry->needsMessage) message = BridgeMessage::fromJson(*map);
      // Awaited here instead of handing the coroutine on, because the decoded map and message are
      // locals of this frame and must outlast the handler.
      co_return co_await entry->handler(context, ActionCall{*action, *map, message});
    }
  }
  secondStage(context, *map);
  co_return Json();
}

namespace {

// Owns everything the call needs for as long as it runs.
boost::asio::awaitable<Json> dispatchOwned(std::shared_ptr<BridgeContext> context, platform::CallerFrame caller,
                                           Json arguments) {
  co_return co_await dispatch(*context, caller, std::move(arguments));
}

}  // namespace

platform::ScriptHandler appBridgeHandler(std::shared_ptr<BridgeContext> context) {
  // The controller keeps the handler and the context keeps the controller: hold the context
  // weakly so a replaced web view frees both.
  std::weak_ptr<BridgeContext> weak = context;
  return [weak](const platform::CallerFrame& caller, Json arguments) {
    // Locked once per call; the shared pointer then travels into the coroutine, so a web view
    // replaced during the call does not free the context under it.
    auto owned = weak.lock();
    if (!owned) throw Error("The page's bridge has been closed");
    // The frame is copied into the coroutine's by-value parameter, so the caller reference need
    // not outlive this function.
    return dispatchOwned(std::move(owned), caller, std::move(arguments));
  };
}

void registerAppBridge(const std::shared_ptr<BridgeContext>& context) {
  if (context->controller) context->controller->addScriptHandler("AppBridge", appBridgeHandler(context));
}

}  // namespace kv::bridge

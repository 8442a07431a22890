/*
 * Answers the actions that concern the window, the screen and device feedback. Wakelock and
 * fullscreen go through `invokeChannel` to the host, whose answer is reduced to a `success` flag.
 * The others check and log their input, return fixed values, or set the page background through
 * the context. Exceptions inside a handler's try block become logged failure replies through
 * `caught`; the overlay style handler also checks its payload before that block, where a throw
 * leaves the handler.
 */
#include "bridge/ActionTable.h"
#include "bridge/NavColor.h"
#include "bridge/ObjectPayload.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/Ports.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;
using platform::ChannelResult;

// Exceptions and input-only actions are logged here; the answers of the host channels go to the
// two tags below.
constexpr Logger kLog{tags::Bridge};
constexpr Logger kWakelock{tags::Wakelock};
constexpr Logger kWindow{tags::Window};

// A front end without host channels answers as a host that lacks them.
asio::awaitable<ChannelResult> invokeChannel(std::string_view channel, std::string_view method,
                                             nlohmann::json argument) {
  auto* channels = platform::ports().hostChannels;
  if (!channels) {
    ChannelResult missing;
    missing.kind = ChannelResult::Kind::notImplemented;
    co_return missing;
  }
  co_return co_await channels->invoke(std::string(channel), std::string(method), std::move(argument));
}

// A string is taken as it is, since `dump()` would put quotes around it; other values are shown as
// JSON.
std::string resultText(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Code "E1" with message "busy" gives "E1: busy"; without a code the message stands alone, with no
// stray colon.
std::string platformErrorText(const ChannelResult& r) {
  return r.code.empty() ? r.message : r.code + ": " + r.message;
}

// Carries the host's yes or no without an error text, so the reason for a false is found only in
// the log.
Json successIs(bool value) {
  Json out = Json::object();
  out["success"] = value;
  return out;
}

Json caught(BridgeActionFromSdk action, const std::exception& e) {
  kLog.error(wireText(action), e);
  return failure(errorText(e));
}

// One body serves both actions: `call.action` selects the channel method and the log texts. `call`
// is held by reference, so the two wrappers await it at once while their own reference is still
// valid.
asio::awaitable<Json> wakelock(const ActionCall& call) {
  const bool enable = call.action == A::enableWakelock;
  try {
    auto r = co_await invokeChannel(platform::kWakelockChannel,
                                    enable ? platform::kEnableWakelock : platform::kDisableWakelock, nullptr);
    switch (r.kind) {
      case ChannelResult::Kind::success:
        if (enable) {
          kWakelock.success("Wakelock enabled (result=" + resultText(r.value) + ")");
        } else {
          kWakelock.info("Wakelock disabled (result=" + resultText(r.value) + ")");
        }
        // Only the JSON value true counts as success; null, 1 or the text "true" all give false.
        co_return successIs(r.value == true);
      case ChannelResult::Kind::platformError:
        kWakelock.error(enable ? "Failed to enable wakelock" : "Failed to disable wakelock", platformErrorText(r));
        co_return successIs(false);
      case ChannelResult::Kind::notImplemented:
        kWakelock.warn("wakelock_channel not available on this platform");
        co_return successIs(false);
    }
    // Every named kind returns above, so this is reached only with a value outside the
    // enumeration. The throw ends in the handler below and gives a failure reply.
    throw Error("Unknown channel answer");
  } catch (const std::exception& e) {
    co_return caught(call.action, e);
  }
}

asio::awaitable<Json> enableWakelock(BridgeContext&, const ActionCall& call) {
  co_return co_await wakelock(call);
}

asio::awaitable<Json> disableWakelock(BridgeContext&, const ActionCall& call) {
  co_return co_await wakelock(call);
}

asio::awaitable<Json> setFullscreen(BridgeContext&, const ActionCall& call) {
  try {
    // A missing `enabled` counts as false, so such a call asks the host to leave fullscreen.
    const bool enabled = optionalBool(objectPayload(*call.message), "enabled").value_or(false);
    auto r = co_await invokeChannel(platform::kWindowChannel, platform::kSetFullscreen, enabled);
    switch (r.kind) {
      case ChannelResult::Kind::success:
        kWindow.info(std::string("setFullscreen(") + (enabled ? "true" : "false") + ") \u2192 " + resultText(r.value));
        // As with the wakelock, anything but the JSON value true is reported as false.
        co_return successIs(r.value == true);
      case ChannelResult::Kind::platformError:
        kWindow.error("Failed to set fullscreen", platformErrorText(r));
        co_return successIs(false);
      case ChannelResult::Kind::notImplemented:
        kWindow.warn("window_channel not available on this platform");
        co_return successIs(false);
    }
    throw Error("Unknown channel answer");
  } catch (const std::exception& e) {
    co_return caught(call.action, e);
  }
}

// A desktop window has no preferred orientation: the texts are checked and logged only.
asio::awaitable<Json> setPreferredOrientations(BridgeContext&, const ActionCall& call) {
  try {
    // A missing list is treated like an empty one, and the call still succeeds.
    const auto texts =
        optionalTextList(objectPayload(*call.message), "orientations").value_or(std::vector<std::string>{});
    kLog.info(std::string(wireText(call.action)) + ": " + listText(texts));
    co_return success();
  } catch (const std::exception& e) {
    co_return caught(call.action, e);
  }
}

// A desktop has no system bars to hide; only manual mode's overlays are checked.
asio::awaitable<Json> setSystemUiMode(BridgeContext&, const ActionCall& call) {
  try {
    const Json& payload = objectPayload(*call.message);
    const auto mode = optionalText(payload, "mode");
    const auto overlays = optionalTextList(payload, "overlays").value_or(std::vector<std::string>{});
    // `none_of` holds for an empty list, so manual mode without overlays is refused, while "top"
    // next to an unknown text passes. A missing mode does not equal "manual" and skips the check.
    if (mode == "manual" && std::none_of(overlays.begin(), overlays.end(),
                                         [](const std::string& o) { return o == "top" || o == "bottom"; })) {
      throw Error("Manual mode needs at least one of the overlays top and bottom");
    }
    // The default mode appears only in this log line; nothing is applied.
    kLog.info(std::string(wireText(call.action)) + ": mode=" + mode.value_or("edgeToEdge") +
              ", overlays=" + listText(overlays));
    co_return success();
  } catch (const std::exception& e) {
    co_return caught(call.action, e);
  }
}

// Works in two stages with different error handling: a wrong payload type or a bad `navColor`
// throws out of the handler, while errors in the second stage become a failure reply.
asio::awaitable<Json> setSystemUiOverlayStyle(BridgeContext& context, const ActionCall& call) {
  // The page background comes first, and its wrongly typed input fails the call.
  const Json& payload = call.message->payload;
  // A null payload passes and simply brings no colour.
  if (!payload.is_null() && !payload.is_object()) {
    throw BridgeTypeError("Type error: the payload must be an object, not " + jsonTypeName(payload));
  }
  const auto navColor = payload.is_object() ? optionalText(payload, "navColor") : std::nullopt;
  // The background changes only if a colour was given, it parses and the page has a callback for
  // it; otherwise this step is skipped without an error.
  if (auto colour = navColor ? parseNavColor(*navColor) : std::nullopt; colour && context.setBackgroundColor) {
    context.setBackgroundColor(*colour);
  }
  // The system bars' style has no effect on a desktop.
  try {
    // The background may already have changed by now, and a failure from here on does not undo it.
    const auto brightness = optionalText(objectPayload(*call.message), "brightness").value_or("light");
    kLog.info(std::string(wireText(call.action)) + ": brightness=" + brightness);
    co_return success();
  } catch (const std::exception& e) {
    co_return caught(call.action, e);
  }
}

// A desktop window has no system insets.
asio::awaitable<Json> safeAreaInsets(BridgeContext&, const ActionCall&) {
  // Every side is present and set to a floating-point zero, so callers can read all four without
  // checking for gaps.
  Json out = Json::object();
  for (const char* side : {"top", "bottom", "left", "right"}) out[side] = 0.0;
  co_return out;
}

// A desktop has no haptics: the type is checked and the call succeeds.
asio::awaitable<Json> hapticFeedback(BridgeContext&, const ActionCall& call) {
  // The text is read only for its type check and then dropped; an exception from it turns into a
  // failure reply.
  try {
    (void)optionalText(objectPayload(*call.message), "type");
    co_return success();
  } catch (const std::exception& e) {
    co_return caught(call.action, e);
  }
}

}  // namespace

// The handlers set with false are those that never touch `call.message`: the wakelock pair needs
// only the action, and the insets need nothing from the call.
void registerWindowActions(ActionTable& table) {
  table.set(A::enableWakelock, {false, enableWakelock});
  table.set(A::disableWakelock, {false, disableWakelock});
  table.set(A::setFullscreen, {true, setFullscreen});
  table.set(A::setPreferredOrientations, {true, setPreferredOrientations});
  table.set(A::setSystemUiMode, {true, setSystemUiMode});
  table.set(A::setSystemUiOverlayStyle, {true, setSystemUiOverlayStyle});
  table.set(A::getSafeAreaInsets, {false, safeAreaInsets});
  table.set(A::hapticFeedback, {true, hapticFeedback});
}

}  // namespace kv::bridge

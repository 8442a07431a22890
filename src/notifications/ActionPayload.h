#pragma once
#include <optional>

#include "bridge/ActionTable.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::notifications {

using bridge::Json;

// The call's payload as an object: a missing or null payload is an empty object, any other kind
// a type error.
Json payloadObject(const bridge::ActionCall& call);

// A boolean member: nullopt when absent or null, a type error for any other kind.
std::optional<bool> optionalBool(const Json& object, const char* name);

using ActionBody = boost::asio::awaitable<Json> (*)(bridge::BridgeContext&, const bridge::ActionCall&);

// The handler of an action whose every error becomes a failure reply, logged under the action.
template <ActionBody body>
boost::asio::awaitable<Json> guarded(bridge::BridgeContext& context, const bridge::ActionCall& call) {
  try {
    co_return co_await body(context, call);
  } catch (const std::exception& e) {
    constexpr Logger log{tags::Bridge};
    log.error(bridge::wireText(call.action), e);
    co_return bridge::failure(errorText(e));
  }
}

}  // namespace kv::notifications

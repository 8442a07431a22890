#pragma once
#include <exception>

#include "bridge/BridgeAction.h"
#include "bridge/Json.h"

namespace kv::bridge {

// A handler's caught error: logged at error level with tag Bridge under the action text, answered
// as {success: false, error: its text form}.
Json caughtError(BridgeActionFromSdk action, const std::exception& e);

}  // namespace kv::bridge

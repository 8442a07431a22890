#pragma once
#include "bridge/BridgeContext.h"
#include "bridge/BridgeMessage.h"

namespace kv::bridge {

// The second stage's handlers. Each throws on a mistyped value; the second stage logs it.
void handleNavigate(BridgeContext& context, const BridgeMessage& message);
void handleClose(BridgeContext& context, const BridgeMessage& message);
void handleError(BridgeContext& context, const BridgeMessage& message);

}  // namespace kv::bridge

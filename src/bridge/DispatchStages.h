#pragma once
#include <optional>

#include "bridge/BridgeAction.h"
#include "bridge/BridgeContext.h"
#include "bridge/Json.h"

namespace kv::bridge {

// The steps of one call, apart for the fuzz target and the benchmark.

// First stage: the message object of a call's argument list (taken out of it), or nothing when
// the reply is null. Throws for text that is not JSON, or JSON that is neither an object nor null.
std::optional<Json> decodeCall(Json& arguments);

// The table action a message names, or nothing when it goes to the second stage. Throws when
// `action` is not a text.
std::optional<BridgeActionFromSdk> tableAction(const Json& map);

// Second stage: life-cycle and unknown actions; logs every error, never throws.
void secondStage(BridgeContext& context, const Json& map);

}  // namespace kv::bridge

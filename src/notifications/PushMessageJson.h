#pragma once
#include <string>

#include "bridge/Json.h"
#include "platform/PushService.h"

namespace kv::notifications {

// The push message object a page receives, members in their fixed order.
bridge::Json pageObject(const platform::PushMessage& message);

// A message as it travels through the broker: the same object as JSON text. Throws kv::Error
// naming the first member that is not what it must be.
platform::PushMessage parseWireMessage(const std::string& text);

}  // namespace kv::notifications

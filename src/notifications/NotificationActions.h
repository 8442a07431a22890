#pragma once
#include "bridge/ActionTable.h"

namespace kv::notifications {

// Installs the handlers of the push messaging and local notification actions.
void registerNotificationActions(bridge::ActionTable& table);

void registerLocalNotificationActions(bridge::ActionTable& table);
void registerPushActions(bridge::ActionTable& table);

}  // namespace kv::notifications

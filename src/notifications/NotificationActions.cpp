/*
 * Fills one action table with the local notification handlers, then the push handlers.
 */
#include "notifications/NotificationActions.h"

namespace kv::notifications {

void registerNotificationActions(bridge::ActionTable& table) {
  registerLocalNotificationActions(table);
  registerPushActions(table);
}

}  // namespace kv::notifications

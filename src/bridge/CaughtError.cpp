/*
 * Lets a handler turn a caught exception into an ordinary reply, so the page's call completes with
 * a failure value.
 */
#include "bridge/CaughtError.h"

#include "bridge/ActionTable.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::bridge {

Json caughtError(BridgeActionFromSdk action, const std::exception& e) {
  constexpr Logger log{tags::Bridge};
  log.error(wireText(action), e);
  return failure(errorText(e));
}

}  // namespace kv::bridge

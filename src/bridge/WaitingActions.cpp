#include "bridge/ActionTable.h"

namespace kv::bridge {

Json notSupportedYet(BridgeActionFromSdk action) {
  return failure("Not supported yet: " + std::string(wireText(action)));
}

// Actions whose subsystem has not registered a handler yet answer with a failed result object
// instead of pretending to work.
void registerWaitingActions(ActionTable& table) {
  for (auto action : allBridgeActions()) {
    if (isLifecycleAction(action)) continue;
    table.set(action, {false, [](BridgeContext&, const ActionCall& call) -> boost::asio::awaitable<Json> {
                         co_return notSupportedYet(call.action);
                       }});
  }
}

}  // namespace kv::bridge

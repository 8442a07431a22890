/*
 * Answers two page queries from process-wide objects, the file server and the app variant. Neither
 * handler reads the message, so both are registered with false, and a value that is not set is
 * answered as null.
 */
#include "bridge/ActionTable.h"
#include "config/AppVariant.h"
#include "sdk/FileServer.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;

asio::awaitable<Json> localServerUrl(BridgeContext&, const ActionCall&) {
  auto base = sdk::FileServer::instance().baseUrl();
  co_return base ? Json(*base) : Json();
}

asio::awaitable<Json> fixedProjectId(BridgeContext&, const ActionCall&) {
  const auto& id = AppVariant::instance().fixedProjectId();
  co_return id ? Json(*id) : Json();
}

}  // namespace

void registerConfigActions(ActionTable& table) {
  table.set(A::getLocalServerUrl, {false, localServerUrl});
  table.set(A::getFixedProjectId, {false, fixedProjectId});
}

}  // namespace kv::bridge

#include "bridge/ActionTable.h"
#include "sdk/FileServer.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;

asio::awaitable<Json> localServerUrl(BridgeContext&, const ActionCall&) {
  auto base = sdk::FileServer::instance().baseUrl();
  co_return base ? Json(*base) : Json();
}

}  // namespace

void registerConfigActions(ActionTable& table) {
  table.set(A::getLocalServerUrl, {false, localServerUrl});
}

}  // namespace kv::bridge

/*
 * Puts the bridge into a known state for each test and sends calls through the real dispatcher.
 * SetUp restarts the crypto and storage services and wires the context callbacks to the fixture's
 * recording members; the call helpers all end in callWith, which runs dispatch to completion and
 * returns its reply.
 */
#include "BridgeFixture.h"

#include "bridge/Dispatcher.h"
#include "core/Runtime.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"

namespace kv::bridge::test {

void BridgeFixture::SetUp() {
  // The runtime first, so that it outlives the services whose strands run on its workers.
  Runtime::instance();
  setLogSink(&sink);
  CryptoService::resetForTests();
  LocalStorageService::resetForTests();
  kv::test::runCore(CryptoService::instance().init());
  kv::test::runCore(LocalStorageService::instance().init());
  // Drops what the two init calls logged, so tests count only their own lines.
  sink.clear();
  context.controller = controller;
  context.trustedOrigins = [] { return std::vector<std::string>{kOrigin}; };
  context.onReady = [this] { ++readyCalls; };
  context.navigate = [this](Json target) { navigations.push_back(std::move(target)); };
  context.goHome = [this](std::optional<std::string> reason) { homeReasons.push_back(std::move(reason)); };
  context.onError = [this](std::string error) { errors.push_back(std::move(error)); };
}

// Stops the services in the reverse of their start order, and detaches the sink last because it is
// a member that dies with the fixture.
void BridgeFixture::TearDown() {
  LocalStorageService::resetForTests();
  CryptoService::resetForTests();
  setLogSink(nullptr);
}

Json BridgeFixture::callWith(Json arguments, const std::string& origin) {
  platform::CallerFrame caller;
  caller.origin = origin;
  return kv::test::runCore(dispatch(context, caller, std::move(arguments)));
}

// The text is parsed before dispatch, so malformed JSON throws here and never reaches the bridge.
Json BridgeFixture::call(const std::string& message) {
  return callWith(Json::array({Json::parse(message)}));
}

Json BridgeFixture::act(const std::string& action, Json payload) {
  return callWith(Json::array({Json{{"action", action}, {"payload", std::move(payload)}}}));
}

std::vector<std::string> BridgeFixture::linesWith(const std::string& text) const {
  std::vector<std::string> out;
  for (auto& line : sink.lines()) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

}  // namespace kv::bridge::test

// The configuration side of the root screen's services: the configuration service, the build
// variant, the SDK manager and the page address.
#include "config/AppVariant.h"
#include "config/GlobalConfig.h"
#include "config/GlobalStateService.h"
#include "config/PageAddress.h"
#include "sdk/SdkManager.h"
#include "shell/ShellServicesImpl.h"

namespace kv {

namespace {

// The handle owns a copy of the entry, so it stays usable after the configuration is replaced.
SdkHandle handleOf(const SdkEntry& entry) {
  return {entry.id, std::make_shared<const SdkEntry>(entry)};
}

// The cast relies on handleOf having stored an SdkEntry. The reference is valid while the handle
// keeps its entry; a handle without one gives a shared default entry.
const SdkEntry& entryOf(const SdkHandle& handle) {
  static const SdkEntry kNone;
  return handle.entry ? *std::static_pointer_cast<const SdkEntry>(handle.entry) : kNone;
}

}  // namespace

ConfigPhase ShellServicesImpl::configPhase() {
  switch (GlobalStateService::instance().state().get()) {
    case GlobalAppState::loading:
      return ConfigPhase::loading;
    case GlobalAppState::running:
      return ConfigPhase::running;
    case GlobalAppState::error:
      break;
  }
  // Reached for the error state and for a value outside the enum.
  return ConfigPhase::error;
}

std::shared_ptr<void> ShellServicesImpl::watchConfigPhase(std::function<void()> changed) {
  using Sub = Observable<GlobalAppState>::Subscription;
  // The subscription lives on the heap behind a type-erased pointer, which still destroys it as a
  // Sub when the last copy is dropped.
  return std::make_shared<Sub>(
      GlobalStateService::instance().state().subscribe([changed](const GlobalAppState&) { changed(); }));
}

bool ShellServicesImpl::hasConfig() {
  return GlobalStateService::instance().config().get() != nullptr;
}

std::optional<std::string> ShellServicesImpl::configErrorText() {
  return GlobalStateService::instance().error();
}

std::vector<SdkHandle> ShellServicesImpl::configSdks() {
  std::vector<SdkHandle> out;
  // Without a configuration the list is empty, the same result as for a configuration with no
  // SDKs.
  if (const auto config = GlobalStateService::instance().config().get()) {
    for (const auto& e : config->sdks) out.push_back(handleOf(e));
  }
  return out;
}

std::optional<SdkHandle> ShellServicesImpl::findSdk(const std::string& id) {
  const auto config = GlobalStateService::instance().config().get();
  if (!config) return std::nullopt;
  // The kv:: prefix is needed: inside this class the plain name finds the member function, which
  // hides the free one.
  const auto entry = kv::findSdk(*config, id);
  return entry ? std::optional<SdkHandle>(handleOf(*entry)) : std::nullopt;
}

std::vector<SdkHandle> ShellServicesImpl::devServerSdks() {
  std::vector<SdkHandle> out;
  for (const auto& [id, address] : AppVariant::instance().devServers()) {
    SdkEntry e;
    e.id = id;
    e.mainFile = "index.html";
    // These entries are built here and do not come from the configuration; an id of "demo" gives
    // the local path "static-sdk-assets/demo", with the server's address as the CDN address.
    e.localPath = "static-sdk-assets/" + id;
    e.remotePath = "";
    e.remoteCdnUrl = address;
    out.push_back(handleOf(e));
  }
  return out;
}

asio::awaitable<void> ShellServicesImpl::reinitConfig() {
  co_await GlobalStateService::instance().init();
}

asio::awaitable<bool> ShellServicesImpl::ensureSdk(SdkHandle handle) {
  // The handle is taken by value, so it stays in this coroutine's frame and keeps the entry alive
  // until the awaited call ends.
  co_return co_await sdk::SdkManager::instance().ensureSdk(entryOf(handle));
}

asio::awaitable<void> ShellServicesImpl::ensureAllSdks(std::vector<SdkHandle> handles) {
  std::vector<SdkEntry> entries;
  // Entries are copied out in the order of the handles; a handle without an entry adds a default
  // one and is not skipped.
  for (const auto& h : handles) entries.push_back(entryOf(h));
  co_await sdk::SdkManager::instance().ensureAllSdks(std::move(entries));
}

std::optional<std::string> ShellServicesImpl::pageAddress(const SdkHandle& handle,
                                                          const std::optional<std::string>& route,
                                                          const std::optional<std::string>& query) {
  return kv::pageAddress(entryOf(handle), route, query);
}

}  // namespace kv

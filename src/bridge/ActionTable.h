#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/BridgeAction.h"
#include "bridge/BridgeContext.h"
#include "bridge/BridgeMessage.h"
#include "bridge/Json.h"

namespace kv::bridge {

// One call as the first stage hands it to a handler.
struct ActionCall {
  BridgeActionFromSdk action;
  const Json& map;                              // the call's top-level object
  const std::optional<BridgeMessage>& message;  // parsed when the entry asks for it
};

using ActionHandler = std::function<boost::asio::awaitable<Json>(BridgeContext&, const ActionCall&)>;

struct ActionEntry {
  bool needsMessage = true;
  ActionHandler handler;
};

// The handlers of the first stage, by action. Every action except the life-cycle ones has an
// entry; actions whose subsystem has not registered yet answer "Not supported yet".
class ActionTable {
 public:
  // The process's table with the bridge's own groups.
  static ActionTable& instance();

  ActionTable();

  // Installs (or replaces) the handler of `action`; subsystems above the bridge register theirs.
  void set(BridgeActionFromSdk action, ActionEntry entry);
  const ActionEntry* find(BridgeActionFromSdk action) const;

  // Actions still answered by the waiting handler.
  std::vector<BridgeActionFromSdk> waiting() const;

 private:
  std::vector<std::optional<ActionEntry>> entries_;
  std::vector<bool> waiting_;
};

// The life-cycle actions go to the second stage instead of the table.
bool isLifecycleAction(BridgeActionFromSdk action);

// Registration of the bridge's own action groups, one per file.
void registerStorageActions(ActionTable& table);
void registerConfigActions(ActionTable& table);
void registerStreamActions(ActionTable& table);
void registerHttpRequestAction(ActionTable& table);
void registerOpenWebViewAction(ActionTable& table);
void registerDeviceActions(ActionTable& table);
void registerWindowActions(ActionTable& table);
void registerLaunchActions(ActionTable& table);
void registerWaitingActions(ActionTable& table);
void registerDownloadedFileActions(ActionTable& table);
void registerDownloadToPathAction(ActionTable& table);
void registerFileSystemActions(ActionTable& table);
void registerProcessActions(ActionTable& table);

// The result object {success: false, error}.
Json failure(std::string error);
// {success: true}, to which a handler adds its own members.
Json success();
// The failure of an action whose subsystem has not registered its handler yet.
Json notSupportedYet(BridgeActionFromSdk action);

}  // namespace kv::bridge

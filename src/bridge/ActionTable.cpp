/*
 * Maps each bridge action to its handler through two vectors indexed by the action's numeric
 * value, one for entries and one marking those still answered by a placeholder. The constructor
 * fills both, and later set calls replace handlers and clear their marks. Lookups return a pointer
 * into the table, or null for an action without an entry.
 */
#include "bridge/ActionTable.h"

namespace kv::bridge {

ActionTable& ActionTable::instance() {
  static ActionTable table;
  return table;
}

ActionTable::ActionTable() : entries_(kBridgeActionCount), waiting_(kBridgeActionCount, false) {
  // Placeholders go in first, so the real groups below overwrite them. The marks are made
  // afterwards because set clears them; each later registration then removes its own.
  registerWaitingActions(*this);
  for (auto action : allBridgeActions()) {
    if (entries_[static_cast<std::size_t>(action)]) waiting_[static_cast<std::size_t>(action)] = true;
  }
  registerStorageActions(*this);
  registerConfigActions(*this);
  registerStreamActions(*this);
  registerHttpRequestAction(*this);
  registerOpenWebViewAction(*this);
  registerDeviceActions(*this);
  registerWindowActions(*this);
  registerLaunchActions(*this);
  registerDownloadedFileActions(*this);
  registerDownloadToPathAction(*this);
  registerFileSystemActions(*this);
  registerProcessActions(*this);
}

void ActionTable::set(BridgeActionFromSdk action, ActionEntry entry) {
  const auto i = static_cast<std::size_t>(action);
  entries_[i] = std::move(entry);
  waiting_[i] = false;
}

const ActionEntry* ActionTable::find(BridgeActionFromSdk action) const {
  const auto& entry = entries_[static_cast<std::size_t>(action)];
  // The pointer sees a later set for the same action, since the entry is replaced in place.
  return entry ? &*entry : nullptr;
}

std::vector<BridgeActionFromSdk> ActionTable::waiting() const {
  std::vector<BridgeActionFromSdk> out;
  for (auto action : allBridgeActions()) {
    if (waiting_[static_cast<std::size_t>(action)]) out.push_back(action);
  }
  return out;
}

bool isLifecycleAction(BridgeActionFromSdk action) {
  using A = BridgeActionFromSdk;
  return action == A::ready || action == A::navigate || action == A::close || action == A::error;
}

Json failure(std::string error) {
  Json out = Json::object();
  out["success"] = false;
  out["error"] = std::move(error);
  return out;
}

Json success() {
  Json out = Json::object();
  out["success"] = true;
  return out;
}

}  // namespace kv::bridge

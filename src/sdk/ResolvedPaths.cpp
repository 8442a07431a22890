#include "sdk/ResolvedPaths.h"

namespace kv::sdk {

void ResolvedPaths::under(std::string_view root, std::string_view downloadRoot) {
  if (root == root_ && downloadRoot == downloadRoot_) return;
  known_.clear();
  root_ = root;
  downloadRoot_ = downloadRoot;
}

const std::optional<std::string>* ResolvedPaths::find(std::string_view requestPath) const {
  const auto it = known_.find(requestPath);
  return it == known_.end() ? nullptr : &it->second;
}

void ResolvedPaths::remember(std::string_view requestPath, std::optional<std::string> file) {
  if (known_.size() >= kMaxPaths) known_.clear();
  known_.insert_or_assign(std::string(requestPath), std::move(file));
}

}  // namespace kv::sdk

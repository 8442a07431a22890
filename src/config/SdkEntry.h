#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace kv {

// One SDK of the configuration document.
struct SdkEntry {
  std::string id;
  std::string mainFile = "index.html";
  std::string localPath;
  std::string remotePath;
  std::string remoteCdnUrl;

  // The last "/"-separated segment of localPath: the SDK's folder name on disk and on the file server.
  std::string assetFolder() const;

  // One element of the document's SDK list. Throws ConfigFormatError when a member read here is
  // present and not a text; `index` names the element in that message.
  static SdkEntry parse(const nlohmann::ordered_json& element, std::size_t index);

  bool operator==(const SdkEntry&) const = default;
};

}  // namespace kv

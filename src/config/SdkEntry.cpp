/*
 * Builds an SdkEntry from one JSON element, where a missing member falls back to a default and one
 * of another type ends the parse with an error naming its index. An element that is not an object
 * has no members to find, so it yields the defaults as well.
 */
#include "config/SdkEntry.h"

#include <optional>

#include "config/GlobalConfig.h"

namespace kv {

namespace {

std::string lastSegment(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> textMember(const nlohmann::ordered_json& element, const char* name, std::size_t index) {
  const auto it = element.find(name);
  if (it == element.end()) return std::nullopt;
  if (!it->is_string()) {
    throw ConfigFormatError("Config document: \"" + std::string(name) + "\" of SDK entry " + std::to_string(index) +
                            " must be a text");
  }
  return it->get<std::string>();
}

}  // namespace

std::string SdkEntry::assetFolder() const {
  return lastSegment(localPath);
}

SdkEntry SdkEntry::parse(const nlohmann::ordered_json& element, std::size_t index) {
  const auto id = textMember(element, "id", index);
  const auto mainFile = textMember(element, "main_file", index);
  SdkEntry e;
  e.localPath = textMember(element, "local_path", index).value_or("");
  e.remotePath = textMember(element, "remote_path", index).value_or("");
  e.remoteCdnUrl = textMember(element, "remote_cdn_url", index).value_or("");
  if (mainFile) e.mainFile = *mainFile;
  // An id that is present wins, even an empty one. Otherwise local_path "sdks/chat" gives "chat";
  // a local_path that is empty or ends in "/" has no last segment, so main_file stands in.
  if (id) {
    e.id = *id;
  } else if (!lastSegment(e.localPath).empty()) {
    e.id = lastSegment(e.localPath);
  } else {
    e.id = mainFile.value_or("");
  }
  return e;
}

}  // namespace kv

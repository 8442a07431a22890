/*
 * Turns a JSON document into the typed configuration and looks up SDK entries in it. parse returns
 * a complete object or throws, so callers never hold a half-read one.
 */
#include "config/GlobalConfig.h"

namespace kv {

namespace {

// An absent member or one that is not a list gives an empty list, yet a single non-text item
// rejects the document: "a" gives {}, while ["a", 1] throws.
std::vector<std::string> textList(const nlohmann::ordered_json& document, const char* name) {
  std::vector<std::string> out;
  const auto it = document.find(name);
  if (it == document.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (!item.is_string())
      throw ConfigFormatError("Config document: \"" + std::string(name) + "\" must hold only texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

GlobalConfig GlobalConfig::parse(const nlohmann::ordered_json& document) {
  if (!document.is_object()) throw ConfigFormatError("Config document must be a JSON object");
  GlobalConfig c;
  if (const auto it = document.find("id"); it != document.end()) {
    if (!it->is_string()) throw ConfigFormatError("Config document: \"id\" must be a text");
    c.id = it->get<std::string>();
  }
  c.baseApiUrls = textList(document, "base_api_urls");
  c.baseCdnUrls = textList(document, "base_cdn_urls");
  // Stricter than textList: a present member that is not a list, null included, throws, and only
  // an absent one leaves sdks empty.
  if (const auto it = document.find("all_flutter_sdks"); it != document.end()) {
    if (!it->is_array()) throw ConfigFormatError("Config document: \"all_flutter_sdks\" must be a list");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const auto& element = (*it)[i];
      if (!element.is_object()) {
        throw ConfigFormatError("Config document: SDK entry " + std::to_string(i) + " must be an object");
      }
      c.sdks.push_back(SdkEntry::parse(element, i));
    }
  }
  return c;
}

// Gives a copy, so the result outlives the configuration it came from.
std::optional<SdkEntry> findSdk(const GlobalConfig& config, std::string_view id) {
  for (const auto& e : config.sdks) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

}  // namespace kv

#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/Json.h"
#include "core/Errors.h"
#include "core/Text.h"

namespace kv::bridge {

// A member of a page's message that has the wrong JSON type.
class BridgeTypeError : public Error {
 public:
  using Error::Error;
};

// One request of a page, parsed from its JSON object. Absent and null members are nullopt.
struct BridgeMessage {
  std::string action;
  std::optional<std::string> namespace_;
  std::optional<std::string> projectId;
  std::optional<std::string> key;
  Json payload;  // null when absent
  std::optional<std::string> requestId;
  std::optional<std::string> path;
  std::optional<std::string> etag;
  std::optional<std::string> reason;
  std::optional<std::string> error;
  std::optional<std::string> url;
  std::optional<std::string> method;
  // In the order given, names as given; of two names equal but for case the later value wins.
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  Json body;  // null when absent

  // Throws BridgeTypeError when a text member holds another JSON type, or `headers` is not an
  // object of strings. Unknown members are ignored.
  static BridgeMessage fromJson(const Json& object);

  std::string toText() const;
  Json toJson() const;
};

// A text member of `object`: nullopt when absent or null, BridgeTypeError for any other type.
std::optional<std::string> optionalText(const Json& object, const char* name);

// The JSON type name a type error reports.
std::string jsonTypeName(const Json& value);

}  // namespace kv::bridge

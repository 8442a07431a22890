#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "platform/WebView.h"

typedef struct _GVariant GVariant;

namespace kv::gtk {

// The answer to call parameters of the wrong shape or with broken argument bytes.
inline constexpr const char* kMalformedCall = "Malformed call";

// A bridge call as a web process sent it, checked and parsed.
struct DecodedCall {
  std::string handler;
  platform::CallerFrame caller;
  nlohmann::ordered_json args;  // an array
};

// Decodes the parameters of a call message. They come from a web process, which may send
// anything: any type, or none (null). The shape and the argument bytes are checked before the
// JSON is parsed. Gives the call, or the text the call is refused with.
std::variant<DecodedCall, std::string> decodeCall(GVariant* params);

}  // namespace kv::gtk

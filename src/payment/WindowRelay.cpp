/*
 * Turns a popup's relay arguments into a message, and that message into a script for the opener.
 */
#include "payment/WindowRelay.h"

#include "core/Errors.h"

namespace kv::payment {

RelayMessage relayMessageFrom(const nlohmann::ordered_json& arguments, const std::string& senderOrigin) {
  static const nlohmann::ordered_json kEmpty = nlohmann::ordered_json::object();
  const auto& first = arguments.is_array() && !arguments.empty() && arguments[0].is_object() ? arguments[0] : kEmpty;
  RelayMessage message;
  if (auto it = first.find("data"); it != first.end()) message.data = *it;
  if (auto it = first.find("origin"); it != first.end() && !it->is_null()) {
    // The page's own origin member is checked for its kind and then left unused; a number here
    // throws.
    if (!it->is_string()) throw Error("origin must be a text, not " + std::string(it->type_name()));
  }
  message.origin = senderOrigin;
  return message;
}

std::string deliveryScript(const RelayMessage& message) {
  // dump writes JSON literals with quotes and escapes, so a text holding a quote stays one
  // argument of the call.
  const auto m = message.data.dump();
  const auto o = nlohmann::ordered_json(message.origin).dump();
  return "window.__kvDeliverMessage && window.__kvDeliverMessage(" + m + ", " + o + ");";
}

}  // namespace kv::payment

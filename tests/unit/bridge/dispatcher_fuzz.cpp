// libFuzzer target: a page's argument as text through the first stage, the message parser, the
// address rule and the second stage. Every input must end in a value or a kv::Error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/BridgeMessage.h"
#include "bridge/DispatchStages.h"
#include "bridge/StorageAddress.h"
#include "logging/LogSink.h"

namespace {

class DiscardingSink : public kv::LogSink {
 public:
  void append(std::string) override {}
};

void exercise(kv::bridge::BridgeContext& context, kv::bridge::Json arguments) {
  using namespace kv::bridge;
  try {
    auto map = decodeCall(arguments);
    if (!map) return;
    Json copy = *map;
    if (tableAction(*map)) {
      auto message = BridgeMessage::fromJson(*map);
      (void)message.toText();
      (void)message.toJson().dump();
      (void)resolveStorageAddress(message);
    } else {
      secondStage(context, copy);
    }
  } catch (const kv::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DiscardingSink sink;
  kv::setLogSink(&sink);
  kv::bridge::BridgeContext context;  // no callbacks: the second stage only logs
  const std::string text(reinterpret_cast<const char*>(data), size);
  exercise(context, kv::bridge::Json::array({text}));
  // The same input as an object argument, as the web view layer hands decoded objects over.
  auto parsed = kv::bridge::Json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) exercise(context, kv::bridge::Json::array({std::move(parsed)}));
  return 0;
}

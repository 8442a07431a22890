// Bridge calls forged as a web process could send them, through the UI process's decoding.
#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/CallJson.h"
#include "platform/gtk/CallDecoding.h"
#include "platform/gtk/webext/WebMessages.h"

namespace {

using kv::gtk::decodeCall;
using kv::gtk::DecodedCall;
using kv::gtk::kMalformedCall;
namespace msg = kv::gtk::webmsg;

// Exactly these bytes as an "ay", with no NUL added.
GVariant* rawBytes(const std::string& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// A call of the right shape around `args`, as the extension builds it (floating).
GVariant* call(GVariant* args, const char* origin = "https://localhost:1") {
  return g_variant_new("(s@ayttbs)", "AppBridge", args, guint64{7}, guint64{9}, TRUE, origin);
}

// What the UI process gets after the message crossed the process boundary: the serialised bytes,
// taken as untrusted.
GVariant* overTheWire(GVariant* v) {
  g_autoptr(GBytes) data = g_variant_get_data_as_bytes(v);
  return g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(v), data, FALSE));
}

// The decoded call, or the refusal text.
std::string outcome(GVariant* params) {
  auto decoded = decodeCall(params);
  if (auto* refused = std::get_if<std::string>(&decoded)) return *refused;
  const auto& args = std::get<DecodedCall>(decoded).args;
  EXPECT_TRUE(args.is_array());
  return "call " + args.dump();
}

TEST(CallDecoding, AWellFormedCallIsDecodedAlsoAfterCrossingTheProcessBoundary) {
  g_autoptr(GVariant) sent = g_variant_ref_sink(call(msg::textBytes(std::string(R"([{"action":"READY"},2])"))));
  g_autoptr(GVariant) received = overTheWire(sent);
  for (GVariant* params : {sent, received}) {
    auto decoded = decodeCall(params);
    ASSERT_TRUE(std::holds_alternative<DecodedCall>(decoded)) << std::get<std::string>(decoded);
    const auto& c = std::get<DecodedCall>(decoded);
    EXPECT_EQ(c.handler, "AppBridge");
    EXPECT_EQ(c.args.dump(), R"([{"action":"READY"},2])");
    EXPECT_EQ(c.caller.pageId, 7u);
    EXPECT_EQ(c.caller.frameId, 9u);
    EXPECT_TRUE(c.caller.mainFrame);
    EXPECT_EQ(c.caller.origin, "https://localhost:1");
  }
}

TEST(CallDecoding, ForgedParametersAreRefusedBeforeAnyHandlerIsLookedUp) {
  struct Case {
    const char* name;
    GVariant* params;  // floating or null
    std::string refusal;
  };
  const std::string tooLarge = "[" + std::string(kv::kMaxCallBytes, ' ') + "]";
  std::vector<Case> cases = {
      {"no parameters", nullptr, kMalformedCall},
      {"a bare text", g_variant_new_string("[1]"), kMalformedCall},
      {"arguments as a text", g_variant_new("(ssttbs)", "AppBridge", "[1]", guint64{7}, guint64{9}, TRUE, "o"),
       kMalformedCall},
      {"arguments as integers",
       g_variant_new("(s@aittbs)", "AppBridge", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, "[1]\0", 1, 4),
                     guint64{7}, guint64{9}, TRUE, "o"),
       kMalformedCall},
      {"origin missing",
       g_variant_new("(s@ayttb)", "AppBridge", rawBytes(std::string("[1]\0", 4)), guint64{7}, guint64{9}, TRUE),
       kMalformedCall},
      {"one member too many",
       g_variant_new("(s@ayttbss)", "AppBridge", rawBytes(std::string("[1]\0", 4)), guint64{7}, guint64{9}, TRUE, "o",
                     "x"),
       kMalformedCall},
      {"the call boxed in a variant",
       g_variant_new_variant(g_variant_new("(s@ayttbs)", "AppBridge", rawBytes(std::string("[1]\0", 4)), guint64{7},
                                           guint64{9}, TRUE, "o")),
       kMalformedCall},
      {"no final NUL", call(rawBytes("[1]")), kMalformedCall},
      {"empty arguments", call(rawBytes("")), kMalformedCall},
      // JSON that ends at the NUL for a C reader and goes on for a length-aware one.
      {"an embedded NUL", call(rawBytes(std::string("[1]\0[2]\0", 8))), kMalformedCall},
      {"a NUL first", call(rawBytes(std::string("\0[1]\0", 5))), kMalformedCall},
      {"only the NUL", call(rawBytes(std::string("\0", 1))), "Malformed arguments"},
      {"not JSON", call(rawBytes(std::string("[1,\0", 4))), "Malformed arguments"},
      {"JSON but no list", call(rawBytes(std::string("{\"a\":1}\0", 8))), "Malformed arguments"},
      {"over the size limit", call(msg::textBytes(tooLarge)),
       "Bridge message is too large: " + std::to_string(tooLarge.size()) + " bytes (at most " +
           std::to_string(kv::kMaxCallBytes) + ")"},
  };
  for (auto& c : cases) {
    g_autoptr(GVariant) sent = c.params ? g_variant_ref_sink(c.params) : nullptr;
    EXPECT_EQ(outcome(sent), c.refusal) << c.name;
    if (sent) {
      g_autoptr(GVariant) received = overTheWire(sent);
      EXPECT_EQ(outcome(received), c.refusal) << c.name << ", over the wire";
    }
  }
}

// Serialised bytes that claim the call's type but were never made by GLib: offsets that point
// anywhere, texts without their NUL or not UTF-8. Each is refused or decodes to a list of
// arguments; none is read outside its bytes (the sanitizer build runs this too).
TEST(CallDecoding, CorruptSerialisedCallsNeverDecodeToAnythingButAList) {
  g_autoptr(GVariant) valid =
      g_variant_ref_sink(call(msg::textBytes(std::string(R"([{"action":"READ","key":"k"}])")), "null"));
  g_autoptr(GBytes) wire = g_variant_get_data_as_bytes(valid);
  gsize size = 0;
  const auto* data = static_cast<const guint8*>(g_bytes_get_data(wire, &size));
  const std::string good(reinterpret_cast<const char*>(data), size);

  auto decodeBytes = [](const std::string& bytes) {
    g_autoptr(GBytes) b = g_bytes_new(bytes.data(), bytes.size());
    g_autoptr(GVariant) v = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(msg::kCallParams), b, FALSE));
    return outcome(v);
  };
  int decoded = 0;
  for (std::size_t cut = 0; cut < good.size(); ++cut) decodeBytes(good.substr(0, cut));
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const int bit : {0, 1, 7}) {
      std::string flipped = good;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      if (decodeBytes(flipped).starts_with("call ")) ++decoded;
    }
  }
  std::mt19937 random(16);
  for (int i = 0; i < 2000; ++i) {
    std::string noise(random() % 96, '\0');
    for (auto& b : noise) b = static_cast<char>(random());
    decodeBytes(noise);
  }
  // Flips in the ids or the text members still make calls; the check above is that they are lists.
  EXPECT_GT(decoded, 0);
}

}  // namespace

#include "platform/gtk/CallDecoding.h"

#include <glib.h>

#include <cstring>

#include "core/CallJson.h"
#include "platform/gtk/webext/WebMessages.h"

namespace kv::gtk {

namespace msg = webmsg;

std::variant<DecodedCall, std::string> decodeCall(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(msg::kCallParams))) return std::string(kMalformedCall);
  const char *name = nullptr, *origin = nullptr;
  g_autoptr(GVariant) argsBytes = nullptr;
  guint64 pageId = 0, frameId = 0;
  gboolean mainFrame = FALSE;
  g_variant_get(params, "(&s@ayttb&s)", &name, &argsBytes, &pageId, &frameId, &mainFrame, &origin);
  const auto argsJson = msg::bytesText(argsBytes);
  // The extension sends JSON text, which has no NUL of its own: one inside was put there to cut
  // the text short for one reader and not for another.
  if (!argsJson || std::memchr(argsJson->data(), '\0', argsJson->size())) return std::string(kMalformedCall);
  DecodedCall call{name, {static_cast<bool>(mainFrame), origin, pageId, frameId}, {}};
  try {
    call.args = parseCallJson(*argsJson);
  } catch (const std::exception& e) {
    return replyErrorText(e);
  }
  if (call.args.is_discarded() || !call.args.is_array()) return std::string("Malformed arguments");
  return call;
}

}  // namespace kv::gtk

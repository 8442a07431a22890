#pragma once
#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

// Names and shapes of the WebKit user messages between the web process extension and the UI
// process. Shared by both sides so that they cannot drift apart.
namespace kv::gtk::webmsg {

// Page -> view: a bridge call. Parameters "(sayttbs)": handler name, arguments as a JSON array,
// page id, frame id, main-frame flag, frame origin. Reply "(bay)": success, then the reply value
// as JSON or the error text. The JSON and reply texts travel as NUL-terminated bytes, not as
// GVariant strings: a string is copied and checked for UTF-8 on each side, which costs more than
// the rest of a large call, and the receiver parses the text anyway.
inline constexpr const char* kCall = "kv.call";
inline constexpr const char* kCallParams = "(sayttbs)";
inline constexpr const char* kReply = "kv.reply";
inline constexpr const char* kReplyParams = "(bay)";

// An "ay" parameter holding the `size` bytes of `text` and its final NUL; takes over `text`
// (g_malloc'd) without copying it.
inline GVariant* textBytes(char* text, gsize size) {
  g_autoptr(GBytes) bytes = g_bytes_new_take(text, size + 1);
  return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
}

// The same for a text held by a string, taken over.
inline GVariant* textBytes(std::string text) {
  auto* held = new std::string(std::move(text));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      held->c_str(), held->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
}

// The text of an "ay" parameter without its final NUL; nothing when the bytes do not end in one.
inline std::optional<std::string_view> bytesText(GVariant* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  if (size == 0 || data[size - 1] != '\0') return std::nullopt;
  return std::string_view(data, size - 1);
}

// Extension -> context: a main-frame navigation the guard cancelled. Parameters "(ts)": the page id and
// the address. Sent to the context, not the view: a page being swapped into a new process for a
// cross-site navigation cannot reach its view yet.
inline constexpr const char* kIntercepted = "kv.intercepted";
inline constexpr const char* kInterceptedParams = "(ts)";

// Extension start-up data "(asbts)": lower-cased texts that mark main-frame navigations to cancel;
// whether requests freed from CORS are sent only for the shell's own documents; the id of the page whose top-frame
// documents run a script of the shell at document start (0 for none) and that script.
inline constexpr const char* kInitParams = "(asbts)";

}  // namespace kv::gtk::webmsg

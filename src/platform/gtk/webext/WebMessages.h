#pragma once
// Names and shapes of the WebKit user messages between the web process extension and the UI
// process. Shared by both sides so that they cannot drift apart.
namespace kv::gtk::webmsg {

// Page -> view: a bridge call. Parameters "(ssttbs)": handler name, arguments as a JSON array,
// page id, frame id, main-frame flag, frame origin. Reply "(bs)": success, then the reply value
// as JSON or the error text.
inline constexpr const char* kCall = "kv.call";
inline constexpr const char* kCallParams = "(ssttbs)";
inline constexpr const char* kReply = "kv.reply";
inline constexpr const char* kReplyParams = "(bs)";

// Page -> view: a main-frame navigation the guard cancelled. Parameter "s": the address.
inline constexpr const char* kIntercepted = "kv.intercepted";

// Extension start-up data "(as)": lower-cased texts that mark main-frame navigations to cancel.
inline constexpr const char* kInitParams = "(as)";

}  // namespace kv::gtk::webmsg

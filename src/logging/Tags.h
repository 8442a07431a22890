/*
 * Gives the log tags one shared spelling. Logger puts the tag after the time in ordinary lines and
 * before the title in section lines, so changing a value changes the text of the log.
 */
#pragma once
#include <string_view>

// The tags modules log under; each module declares `constexpr Logger kLog{tags::X};`.
namespace kv::tags {
// Logger keeps only a view of its tag; these point to string literals, which live as long as the
// process, so loggers at namespace scope can hold them.
inline constexpr std::string_view App = "App";
inline constexpr std::string_view AppShell = "AppShell";
inline constexpr std::string_view AppVariant = "AppVariant";
inline constexpr std::string_view Bridge = "Bridge";
inline constexpr std::string_view BridgeProto = "BridgeProto";
inline constexpr std::string_view Crypto = "Crypto";
inline constexpr std::string_view FileServer = "FileServer";
inline constexpr std::string_view FsProbe = "FsProbe";
inline constexpr std::string_view PaymentWebView = "PaymentWebView";
inline constexpr std::string_view PushNotif = "PushNotif";
inline constexpr std::string_view SdkManager = "SdkManager";
inline constexpr std::string_view Storage = "Storage";
inline constexpr std::string_view Uptime = "Uptime";
inline constexpr std::string_view Wakelock = "Wakelock";
inline constexpr std::string_view WebViewHelpers = "WebViewHelpers";
inline constexpr std::string_view Window = "Window";
}  // namespace kv::tags

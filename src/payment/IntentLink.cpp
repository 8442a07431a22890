#include "payment/IntentLink.h"

#include <algorithm>
#include <iterator>

#include "core/Errors.h"
#include "core/Utf8.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/LaunchRules.h"
#include "platform/Ports.h"

namespace kv::payment {

namespace {

constexpr Logger kLog{tags::PaymentWebView};
constexpr std::string_view kPrefix = "intent://";
constexpr std::string_view kMarker = "#Intent;";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// decodeURIComponent: a malformed escape or bytes that are not UTF-8 are an error.
std::string decodeUriComponent(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%2F" gives 2 * 16 + 15 = 47, a slash, while a
    // trailing "%2" throws.
    const int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw Error("URI malformed");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Replacing invalid bytes changes the text, so any difference means the decoded bytes were not
  // UTF-8.
  if (toValidUtf8(out) != out) throw Error("URI malformed");
  return out;
}

void launchFailed(const std::string& why) {
  kLog.warn("intent:// parse/launch failed: " + why);
}

bool isWeb(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// Schemes a desktop opens as files or local documents whether or not gvfs is installed to say so.
constexpr std::string_view kLocalSchemes[] = {
    "file", "resource", "smb",     "cifs",       "nfs",          "ftp",      "ftps",        "sftp",    "ssh",
    "fish", "scp",      "dav",     "davs",       "dav+sd",       "davs+sd",  "webdav",      "webdavs", "afp",
    "afc",  "mtp",      "gphoto2", "cdda",       "obex",         "trash",    "computer",    "network", "recent",
    "burn", "archive",  "admin",   "dns-sd",     "google-drive", "onedrive", "localtest",   "ghelp",   "help",
    "man",  "info",     "data",    "javascript", "blob",         "about",    "view-source", "intent"};

bool isLocalScheme(std::string_view scheme) {
  return std::find(std::begin(kLocalSchemes), std::end(kLocalSchemes), scheme) != std::end(kLocalSchemes);
}

}  // namespace

IntentLink parseIntentLink(std::string_view address) {
  IntentLink link;
  const auto rest = address.size() >= kPrefix.size() ? address.substr(kPrefix.size()) : std::string_view();
  const auto marker = rest.find(kMarker);
  link.target = std::string(rest.substr(0, marker));
  if (marker == std::string_view::npos) return link;
  auto pairs = rest.substr(marker + kMarker.size());
  while (!pairs.empty()) {
    const auto end = pairs.find(';');
    const auto pair = pairs.substr(0, end);
    pairs = end == std::string_view::npos ? std::string_view() : pairs.substr(end + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // Only the first "=" splits, so "k=a=b" stores "a=b" under "k". A repeated key keeps its last
    // value.
    link.extras[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
  }
  return link;
}

bool mayLaunchIntentScheme(std::string_view scheme) {
  // uriScheme accepts only a well-formed scheme, and lower-cases it.
  const auto name = platform::uriScheme(std::string(scheme) + ":");
  // The sizes differ when the text holds more than a scheme: "bank:x" yields "bank", 4 characters
  // against 6. This matters because openIntentLink() puts the raw text, not this name, into the
  // address it launches.
  if (name.empty() || name.size() != scheme.size()) return false;
  if (isWeb(name)) return true;
  return !isLocalScheme(name) && !platform::urlLauncher().servesFiles(name);
}

bool mayLaunchFallback(std::string_view address) {
  return isWeb(platform::uriScheme(address));
}

// The address is taken by value because the coroutine may outlive the caller's string.
boost::asio::awaitable<void> openIntentLink(std::string address) {
  try {
    const auto link = parseIntentLink(address);
    auto extra = [&link](const char* key) -> std::string {
      auto it = link.extras.find(key);
      return it == link.extras.end() ? std::string() : it->second;
    };
    auto& launcher = platform::urlLauncher();
    const auto mode = platform::LaunchMode::externalApplication;
    if (const auto scheme = extra("scheme"); !scheme.empty()) {
      if (!mayLaunchIntentScheme(scheme)) {
        // Only a well-formed scheme is named: the target may carry the payer's details.
        const auto name = platform::uriScheme(scheme + ":");
        const bool wellFormed = !name.empty() && name.size() == scheme.size();
        launchFailed("no application address is opened for " + (wellFormed ? name + ":" : "a malformed scheme"));
      } else if (co_await launcher.launch(scheme + "://" + link.target, mode)) {
        co_return;
      }
    }
    if (const auto fallback = extra("S.browser_fallback_url"); !fallback.empty()) {
      auto decoded = decodeUriComponent(fallback);
      if (!mayLaunchFallback(decoded)) {
        launchFailed("a fallback address opens only over http or https");
        co_return;
      }
      co_await launcher.launch(std::move(decoded), mode);
      co_return;
    }
    if (const auto package = extra("package"); !package.empty()) {
      co_await launcher.launch("market://details?id=" + package, mode);
    }
  } catch (const std::exception& e) {
    launchFailed(errorText(e));
  }
}

}  // namespace kv::payment

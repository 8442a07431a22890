#pragma once
#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kv {

// Limits on the JSON text of one call from a page, checked before it is parsed: parsing, copying
// and encoding recurse once per nesting level and hold the whole text several times over.
inline constexpr std::size_t kMaxCallBytes = std::size_t{64} << 20;
inline constexpr int kMaxCallDepth = 256;

// The deepest nesting of arrays and objects in `text` (brackets inside strings do not count).
int jsonNestingDepth(std::string_view text);

// Throws kv::Error with the reply text when `text` is over either limit.
void checkCallLimits(std::string_view text);

// Checks the limits, then parses; an escaped lone UTF-16 surrogate (which a page's string may
// hold) becomes U+FFFD instead of failing the parse. Gives a discarded value for malformed text.
nlohmann::ordered_json parseCallJson(std::string_view text);

// The JSON text of a reply: a text holding bytes that are not UTF-8 gets U+FFFD in their place
// rather than failing the call.
std::string replyJsonText(const nlohmann::ordered_json& value);

// An exception's text, as valid UTF-8, for a reply.
std::string replyErrorText(const std::exception& e);

}  // namespace kv

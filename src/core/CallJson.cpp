/*
 * Guards and decodes the JSON of page calls and encodes the replies. Size is tested first, then
 * nesting by a scan that builds no values, so the parser only meets text within both limits. A
 * failed parse may be tried once more with lone surrogates replaced.
 */
#include "core/CallJson.h"

#include <algorithm>
#include <cstring>

#include "core/Errors.h"
#include "core/JsonParse.h"
#include "core/Utf8.h"

namespace kv {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `at` (the backslash), or -1.
long escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int v = hexValue(text[k]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

bool isHigh(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// `text` with every escaped surrogate that is not part of a pair replaced by "\uFFFD".
std::string replaceLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\' && i + 1 < text.size()) {
      const long unit = escapedUnit(text, i);
      if (isHigh(unit) && isLow(escapedUnit(text, i + 6))) {
        out.append(text.substr(i, 12));
        i += 12;
      } else if (isHigh(unit) || isLow(unit)) {
        out += "\\uFFFD";
        i += 6;
      } else {
        // The backslash is copied together with the character after it, so an escaped quote does
        // not end the string and the second half of "\\" does not start an escape of its own.
        out.append(text.substr(i, 2));
        i += 2;
      }
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

int jsonNestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; p < end; ++p) {
    const char c = *p;
    if (c == '"') {
      // Page data is mostly long strings: jump to each closing quote instead of walking every byte.
      const char* const open = p;
      while (true) {
        p = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
        // An unterminated string swallows the rest of the text, so the depth found so far is the
        // result; rejecting the text is left to the parser.
        if (!p) return deepest;
        std::size_t backslashes = 0;
        for (const char* b = p - 1; b > open && *b == '\\'; --b) ++backslashes;
        // An odd run of backslashes means the quote itself is escaped and the search goes on; with
        // two, they escape each other and the quote closes the string.
        if (backslashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

void checkCallLimits(std::string_view text) {
  if (text.size() > kMaxCallBytes) {
    throw Error("Bridge message is too large: " + std::to_string(text.size()) + " bytes (at most " +
                std::to_string(kMaxCallBytes) + ")");
  }
  if (jsonNestingDepth(text) > kMaxCallDepth) {
    throw Error("Bridge message is nested too deeply (more than " + std::to_string(kMaxCallDepth) + " levels)");
  }
}

nlohmann::ordered_json parseCallJson(std::string_view text) {
  checkCallLimits(text);
  auto value = parseOrderedJson(text);
  if (value.is_discarded() && text.find("\\u") != std::string_view::npos) {
    value = parseOrderedJson(replaceLoneSurrogates(text));
  }
  return value;
}

std::string replyJsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string replyErrorText(const std::exception& e) {
  return toValidUtf8(errorText(e));
}

}  // namespace kv

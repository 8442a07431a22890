/*
 * Looks up a level's display attributes in a constant table.
 */
#include "logging/LogLevel.h"

namespace kv {

namespace {
// Row order must match LogLevel, whose value is the index.
constexpr std::array<LogLevelStyle, 5> kStyles{{
    {"DBG", "·", "\x1b[90m"},
    {"INF", "▸", "\x1b[34m"},
    {"OK ", "✓", "\x1b[32m"},
    {"WRN", "⚠", "\x1b[33m"},
    {"ERR", "✗", "\x1b[31m"},
}};
}  // namespace

const LogLevelStyle& styleOf(LogLevel level) {
  return kStyles[static_cast<std::size_t>(level)];
}

}  // namespace kv

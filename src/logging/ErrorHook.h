#pragma once
#include <string_view>

namespace kv {

// Records an unhandled error: one line "HH:MM:SS.mmm source [ERR] error", with the stack on the
// following lines when there is one, into the log sink; with `echo` also "✗ source [ERR] …" on
// standard output. Never throws.
void captureError(std::string_view source, std::string_view error, std::string_view stack = {}, bool echo = true);

// Routes every uncaught report of the process (escaped coroutines, std::terminate) to
// captureError with echo.
void installErrorHooks();

}  // namespace kv

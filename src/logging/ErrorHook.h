#pragma once
#include <string_view>

namespace kv {

// Records an unhandled error: one line "HH:MM:SS.mmm source [ERR] error", with the stack on the
// following lines when there is one, into the log sink, which then forces a write or keeps the
// line in the panic log; with `echo` also "✗ source [ERR] …" on the real standard output. Never
// throws.
void captureError(std::string_view source, std::string_view error, std::string_view stack = {}, bool echo = true);

// Routes every uncaught report of the process (escaped coroutines, std::terminate) to
// captureError with echo.
void installErrorHooks();

// The error hooks and the console hook (ConsoleCapture.h). Idempotent: the program's main calls it
// before anything else, the start-up sequence's hook step again.
void installLogHooks();

}  // namespace kv

#pragma once
#include <string>
#include <string_view>

namespace kv {

// The console hook. Everything the process prints on its standard output and standard error
// (our own text as well as warnings of the toolkit and the web engine) goes through a pipe; a
// reader thread passes the bytes on to the real console unchanged and copies each line into the
// log sink as "HH:MM:SS.mmm Console [PRN] text", without ANSI colour sequences.
void installConsoleCapture();  // idempotent
// Restores the real descriptors and copies what is still in the pipes. Idempotent.
void uninstallConsoleCapture();

// The real console, bypassing the capture: for text that must not be captured a second time
// (the error echo, the developers' log mirror).
int realStdout();
int realStderr();

// Copies one printed line into the sink (the hook itself; also used by tests). Does nothing while
// a line is already being captured on this thread.
void captureConsoleLine(std::string_view line);

// Removes every ESC "[" digits-and-semicolons "m" sequence.
std::string stripAnsiColours(std::string_view text);

}  // namespace kv

/*
 * Turns the shell's arguments into a ShellOptions in one pass from left to right, and holds the
 * usage text. The first unknown or incomplete argument throws, so no partly filled options reach
 * the caller; a repeated --settings keeps the last file.
 */
#include "app/CommandLine.h"

#include "core/Errors.h"

namespace kv {

const char* const kShellUsage =
    "Usage: kvshell [--settings FILE] [--log-stderr]\n"
    "\n"
    "Starts KV Shell, or brings its running window forward. Instances with different\n"
    "\"dataDir\" settings run side by side.\n"
    "\n"
    "  --settings FILE  read settings from FILE (default: $KVSHELL_SETTINGS, else built-in)\n"
    "  --log-stderr     also write every log line to standard error\n"
    "  --gapplication-service\n"
    "                   wait to be activated over D-Bus (used by the desktop)\n"
    "  --version        print the version and exit\n"
    "  --help           print this help and exit\n";

ShellOptions parseShellOptions(const std::vector<std::string>& args) {
  ShellOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--settings") {
      if (i + 1 >= args.size()) throw Error("--settings needs a file");
      // Takes the next argument as it is, even one that looks like an option, and steps over it so
      // the loop doesn't parse it again.
      o.settingsFile = args[++i];
    } else if (a.rfind("--settings=", 0) == 0) {
      // 11 is the length of "--settings=".
      o.settingsFile = a.substr(11);
    } else if (a == "--log-stderr") {
      o.logToStderr = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--gapplication-service") {
      o.service = true;
    } else {
      throw Error("Unknown argument: " + a);
    }
  }
  return o;
}

}  // namespace kv

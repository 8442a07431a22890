/*
 * Prints the plain text of encrypted log parts, using the CryptoService cipher that must be
 * initialised before readLogParts gets it. Parts are written in the order they are returned. Text
 * goes to standard output and problems to standard error, so the output can be redirected by
 * itself.
 */
#include <cstdio>

#include "logging/file/LogReader.h"
#include "storage/CryptoService.h"
#include "tool/CommandRegistry.h"
#include "tool/RunOnLoop.h"
#include "tool/ToolInput.h"

namespace kv::tool {
namespace {

int logsCommand(const Args& args) {
  if (args.size() != 2 || args[0] != "decrypt") throw UsageError("expected decrypt PATH");
  auto& crypto = CryptoService::instance();
  runOnLoop(crypto.init());
  const auto parts = readLogParts(args[1], crypto.cipher());
  if (parts.empty()) {
    std::fprintf(stderr, "kvctl logs: no log part files in %s\n", args[1].c_str());
    return 1;
  }
  int status = 0;
  for (const auto& p : parts) {
    if (!p.error.empty()) {
      std::fprintf(stderr, "kvctl logs: cannot decrypt %s: %s\n", p.name.c_str(), p.error.c_str());
      // One unreadable part does not end the run: later parts are still printed, and the exit code
      // stays 1.
      status = 1;
      continue;
    }
    writeStandardOutput(p.text);
  }
  return status;
}

const CommandRegistration registration{
    "logs",
    {"print the plain text of encrypted log files",
     "kvctl [GLOBAL] logs decrypt PATH\n"
     "\n"
     "PATH is the log folder, one day folder (YYMMDD), one part file (a<N>.bin) or a logs.zip made\n"
     "by \"Share logs\". Prints the text day by day, part by part; parts that cannot be decrypted\n"
     "are named on standard error and make the exit code 1.\n",
     logsCommand}};

}  // namespace
}  // namespace kv::tool

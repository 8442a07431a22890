/*
 * Prints the folders that the platform layer and the current settings give, without initialising
 * storage or the cipher.
 */
#include <cstdio>

#include "core/Settings.h"
#include "platform/Ports.h"
#include "tool/CommandRegistry.h"

namespace kv::tool {
namespace {

int pathsCommand(const Args& args) {
  if (!args.empty()) throw UsageError("paths takes no arguments");
  auto& p = platform::paths();
  std::printf("application-support: %s\n", p.applicationSupportDir().c_str());
  // The temporary folder is optional; kept in a local so that the pointer from c_str() outlives
  // the print.
  auto tmp = p.temporaryDir();
  std::printf("temporary: %s\n", tmp ? tmp->c_str() : "(none)");
  std::printf("assets: %s\n", Settings::current().assetsDir.c_str());
  return 0;
}

const CommandRegistration registration{
    "paths", {"print the folders this installation uses", "kvctl [GLOBAL] paths\n", pathsCommand}};

}  // namespace
}  // namespace kv::tool

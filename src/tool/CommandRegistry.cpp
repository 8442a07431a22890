/*
 * Holds commands by name in a function-local table, built on first use, whichever static
 * registration runs first.
 */
#include "tool/CommandRegistry.h"

namespace kv::tool {

std::map<std::string, Command>& commandRegistry() {
  static std::map<std::string, Command> table;
  return table;
}

CommandRegistration::CommandRegistration(const std::string& name, Command command) {
  // A name already taken keeps its first command.
  commandRegistry().emplace(name, std::move(command));
}

}  // namespace kv::tool

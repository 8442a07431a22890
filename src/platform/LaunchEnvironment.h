#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

// Variables this process sets for itself and the web engine's processes that programs it launches
// must not inherit (a TLS module that trusts the shell's extra CAs, for one). Each is given back as
// the session had it. Registered at start, before any thread runs; read from any thread after.
void keepFromLaunchedPrograms(const std::string& name, std::optional<std::string> sessionValue);

// The variables registered above with the session's values.
struct SessionVariable {
  std::string name;
  std::optional<std::string> value;  // none: unset
};
const std::vector<SessionVariable>& sessionVariables();

// `NAME=value` entries of `current` (an environ-style array) with the registered variables put
// back as the session had them.
std::vector<std::string> launchedProgramEnvironment(char** current);

}  // namespace kv::platform

/*
 * Keeps a list of variables with their session values and builds from it the environment for
 * launched programs. There is no lock, so registration has to be over before other threads read.
 */
#include "platform/LaunchEnvironment.h"

#include <algorithm>
#include <string_view>

namespace kv::platform {

namespace {

std::vector<SessionVariable>& registered() {
  static std::vector<SessionVariable> variables;
  return variables;
}

}  // namespace

void keepFromLaunchedPrograms(const std::string& name, std::optional<std::string> sessionValue) {
  auto& variables = registered();
  // The first registration saw the session's value; a later one sees ours.
  if (std::ranges::any_of(variables, [&](const SessionVariable& v) { return v.name == name; })) return;
  variables.push_back({name, std::move(sessionValue)});
}

const std::vector<SessionVariable>& sessionVariables() {
  return registered();
}

std::vector<std::string> launchedProgramEnvironment(char** current) {
  const auto& variables = registered();
  std::vector<std::string> out;
  for (char** entry = current; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // An entry without "=" counts as a name in full.
    const std::string_view name = text.substr(0, text.find('='));
    if (std::ranges::none_of(variables, [&](const SessionVariable& v) { return v.name == name; })) {
      out.emplace_back(text);
    }
  }
  for (const auto& v : variables) {
    // With X registered as "a", an entry X=b was skipped above and X=a is added here; an X without
    // a value stays out.
    if (v.value) out.push_back(v.name + "=" + *v.value);
  }
  return out;
}

}  // namespace kv::platform

// kvctl: the support companion of kvshell. Global options come before the command.
#include <cstdio>
#include <optional>
#include <string>

#include "core/BuildConfig.h"
#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Settings.h"
#include "platform/LinuxSystem.h"
#include "platform/Ports.h"
#include "platform/XdgPaths.h"
#include "tool/CommandRegistry.h"

namespace {

using kv::tool::Args;

// The list comes from the registry, so a newly registered command shows up without a change here.
// Requested help goes to standard output, usage after a mistake to standard error.
void printUsage(FILE* out) {
  std::fprintf(out,
               "Usage: kvctl [--settings FILE] [--data-dir DIR] COMMAND [ARGS...]\n"
               "\n"
               "Global options:\n"
               "  --settings FILE  the settings file kvshell uses (default: $KVSHELL_SETTINGS)\n"
               "  --data-dir DIR   use DIR as the application-support folder\n"
               "\n"
               "Commands:\n");
  for (const auto& [name, cmd] : kv::tool::commandRegistry()) {
    std::fprintf(out, "  %-10s %s\n", name.c_str(), cmd.summary.c_str());
  }
  std::fprintf(out, "\nRun 'kvctl COMMAND --help' for a command's own help.\n");
}

}  // namespace

int main(int argc, char** argv) {
  Args args(argv + 1, argv + argc);
  std::optional<std::filesystem::path> settingsFile;
  std::optional<std::filesystem::path> dataDir;
  std::size_t i = 0;
  // Only leading options are global; the first argument without a "--" prefix is the command. With
  // "--data-dir a serve --data-dir b", i steps over 0 and 1 and stops at 2, so the second
  // --data-dir is left for the serve command to parse.
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    if (args[i] == "--help") {
      printUsage(stdout);
      return 0;
    }
    if (args[i] == "--version") {
      std::printf("kvctl %s (build %s)\n", kv::build::kVersion, kv::build::kBuildNumber);
      return 0;
    }
    // An option in last place has no value and falls through to the error below.
    if ((args[i] == "--settings" || args[i] == "--data-dir") && i + 1 < args.size()) {
      (args[i] == "--settings" ? settingsFile : dataDir) = std::filesystem::path(args[i + 1]);
      ++i;
      continue;
    }
    std::fprintf(stderr, "kvctl: unknown or incomplete option %s\n\n", args[i].c_str());
    printUsage(stderr);
    return 2;
  }
  if (i >= args.size()) {
    printUsage(stderr);
    return 2;
  }
  const auto& registry = kv::tool::commandRegistry();
  const auto it = registry.find(args[i]);
  if (it == registry.end()) {
    std::fprintf(stderr, "kvctl: unknown command %s\n\n", args[i].c_str());
    printUsage(stderr);
    return 2;
  }
  const auto& name = it->first;
  const auto& command = it->second;
  Args rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  // Help is answered before the settings are loaded, so it works even when the settings file
  // cannot be read.
  for (const auto& a : rest) {
    if (a == "--help" || a == "-h") {
      std::printf("Usage: %s\n%s\n", command.usage.c_str(), command.summary.c_str());
      return 0;
    }
  }
  try {
    auto settings = kv::Settings::load(settingsFile);
    // The command line wins over the settings file; a relative folder is resolved against the
    // current directory.
    if (dataDir) settings.dataDir = std::filesystem::absolute(*dataDir);
    kv::Settings::setCurrent(std::move(settings));
  } catch (const kv::SettingsError& e) {
    std::fprintf(stderr, "kvctl: %s\n", e.what());
    return 2;
  }
  kv::platform::XdgPaths paths(kv::Settings::current());
  kv::platform::LinuxSystem system;
  // The ports keep plain pointers to these locals, which must therefore outlive the command and
  // the shutdown at the end of main.
  kv::platform::ports().paths = &paths;
  kv::platform::ports().system = &system;
  // Exit status: 2 for wrong usage, 1 for another standard exception, otherwise whatever the
  // command returns.
  int status = 1;
  try {
    status = command.run(rest);
  } catch (const kv::tool::UsageError& e) {
    std::fprintf(stderr, "kvctl %s: %s\nUsage: %s", name.c_str(), e.what(), command.usage.c_str());
    status = 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvctl %s: %s\n", name.c_str(), kv::errorText(e).c_str());
  }
  // No worker may still run while libraries tear down their globals at exit.
  kv::Runtime::instance().shutdown();
  return status;
}

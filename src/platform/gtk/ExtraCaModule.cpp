#include "platform/gtk/ExtraCaModule.h"

#include <glib.h>

#include <string>

#include "core/InstallLayout.h"
#include "platform/LaunchEnvironment.h"
#include "platform/gtk/tlsmodule/ExtraCaTlsNames.h"

#ifndef KV_TLSMODULE_BUILD_DIR
#error "KV_TLSMODULE_BUILD_DIR must name the folder of the built TLS module"
#endif

namespace kv::gtk {

namespace {

constexpr const char* kModuleFile = "libkvtlsextra.so";

std::optional<std::filesystem::path>& folderInUse() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

}  // namespace

bool trustExtraCasInWebProcesses(const std::optional<std::filesystem::path>& file) {
  if (!file || file->empty()) return true;
  // The installed copy beside the program; a program run from the build tree uses the tree's.
  auto dir = installedFolder(KV_TLSMODULE_INSTALL_DIR, kModuleFile);
  if (!dir) dir = KV_TLSMODULE_BUILD_DIR;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*dir / kModuleFile, ec)) return false;
  // The engine's processes start with this process's environment. Every module of the folder is
  // loaded, so it holds this module alone.
  const char* modules = g_getenv("GIO_EXTRA_MODULES");
  // Programs the shell launches keep the session's TLS setup.
  for (const char* name : {"GIO_EXTRA_MODULES", "GIO_USE_TLS", kExtraCaFileVariable}) {
    const char* value = g_getenv(name);
    platform::keepFromLaunchedPrograms(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  const std::string path = dir->string() + (modules && *modules ? ":" + std::string(modules) : std::string());
  g_setenv("GIO_EXTRA_MODULES", path.c_str(), TRUE);
  g_setenv("GIO_USE_TLS", kExtraCaTlsBackendName, TRUE);
  g_setenv(kExtraCaFileVariable, std::filesystem::absolute(*file, ec).c_str(), TRUE);
  folderInUse() = *dir;
  return true;
}

std::optional<std::filesystem::path> extraCaModuleFolder() {
  return folderInUse();
}

}  // namespace kv::gtk

/*
 * Reads the build variant from a JSON file into one process-wide object, which then answers
 * lookups from memory. load takes the folder from Settings and leaves the work to loadFrom, which
 * runs synchronously and turns a failure into a log line instead of an exception. The fields have
 * no lock, so loading has to be finished before other threads read them.
 */
#include "config/AppVariant.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/Errors.h"
#include "core/Settings.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv {

namespace {

constexpr Logger kLog{tags::AppVariant};

// An empty file gives an empty text, which the parser rejects with an exception, so it counts as
// malformed.
nlohmann::ordered_json readObject(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto doc = nlohmann::ordered_json::parse(text.str());
  if (!doc.is_object()) throw Error(file.string() + " is not a JSON object");
  return doc;
}

}  // namespace

AppVariant& AppVariant::instance() {
  static AppVariant variant;
  return variant;
}

void AppVariant::resetForTests() {
  instance() = AppVariant();
}

asio::awaitable<void> AppVariant::load() {
  loadFrom(Settings::current().assetsDir / "app_variant.json");
  // Makes the function a coroutine although it awaits nothing; loadFrom runs when the awaitable is
  // awaited, not when load() is called.
  co_return;
}

void AppVariant::loadFrom(const std::filesystem::path& file) {
  try {
    const auto doc = readObject(file);
    fixedProjectId_.reset();
    if (const auto it = doc.find("fixedProjectId"); it != doc.end()) {
      if (!it->is_string()) throw Error("fixedProjectId must be a text");
      fixedProjectId_ = it->get<std::string>();
    }
    // A "devServers" that is not an object is ignored, but a non-text address inside one throws
    // and so drops the fixed project id as well.
    if (const auto it = doc.find("devServers"); it != doc.end() && it->is_object()) {
      // Filled aside and moved in when complete, so a bad entry cannot leave half a list behind.
      DevServers servers;
      for (const auto& [id, address] : it->items()) {
        if (!address.is_string()) throw Error("devServers." + id + " must be a text");
        servers.emplace_back(id, address.get<std::string>());
      }
      devServers_ = std::move(servers);
    }
  } catch (const std::exception&) {
    // The production variant; the mode line below is the only trace by design.
    fixedProjectId_.reset();
  }
  if (isDevMode()) {
    kLog.info("DEV MODE — " + std::to_string(devServers_.size()) + " servers");
  } else {
    kLog.info("Production mode");
  }
}

std::optional<std::string> AppVariant::devServerFor(std::string_view sdkId) const {
  for (const auto& [id, address] : devServers_) {
    if (id == sdkId) return address;
  }
  return std::nullopt;
}

}  // namespace kv

/*
 * Keeps the main window's size and maximised state in a small JSON file per application id.
 * Loading checks each value before it reaches the caller, and a missing file is a normal result
 * rather than an error. Saving prepares a private temporary file beside the target and renames it
 * over the old one.
 */
#include "platform/WindowStateFile.h"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/Errors.h"
#include "core/FileModes.h"
#include "platform/XdgPaths.h"

namespace kv::platform {

namespace {

// Larger than any screen today, smaller than what would make the toolkit allocate absurdly.
constexpr int kMinSide = 100;
constexpr int kMaxSide = 16384;

// A number such as 800.0 is refused because JSON stores it as floating point. The range is checked
// before narrowing to int; 100 and 16384 themselves pass.
int side(const nlohmann::json& doc, const char* key, const std::filesystem::path& file) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) {
    throw Error("Window state " + file.string() + ": \"" + key + "\" must be a whole number");
  }
  const auto value = it->get<long long>();
  if (value < kMinSide || value > kMaxSide) {
    throw Error("Window state " + file.string() + ": \"" + key + "\" is out of range: " + std::to_string(value));
  }
  return static_cast<int>(value);
}

}  // namespace

std::filesystem::path windowStateFile(std::string_view applicationId) {
  auto state = xdgUserDir("XDG_STATE_HOME", ".local/state");
  if (!state) return {};
  return *state / "kvshell" / (std::string(applicationId) + ".window.json");
}

std::optional<WindowState> loadWindowState(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // A failed open alone does not tell a first run from an unreadable file.
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    throw Error("Window state " + file.string() + " cannot be read");
  }
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which the object check below
  // rejects along with arrays and plain values.
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) throw Error("Window state " + file.string() + " is not a JSON object");
  WindowState state;
  state.width = side(doc, "width", file);
  state.height = side(doc, "height", file);
  const auto maximized = doc.find("maximized");
  // Unlike the sides, this key may be absent; the state then stays not maximised.
  if (maximized != doc.end()) {
    if (!maximized->is_boolean())
      throw Error("Window state " + file.string() + ": \"maximized\" must be true or false");
    state.maximized = maximized->get<bool>();
  }
  return state;
}

void saveWindowState(const std::filesystem::path& file, const WindowState& state) {
  std::error_code ec;
  try {
    ensurePrivateFolder(file.parent_path());
  } catch (const std::filesystem::filesystem_error& e) {
    throw Error("Cannot create " + file.parent_path().string() + ": " + e.code().message());
  }
  const nlohmann::json doc = {{"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  auto temporary = file;
  // The same folder keeps the rename within one file system, and the process id keeps two running
  // instances off each other's temporary file.
  temporary += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << doc.dump() << '\n';
    // Closing flushes the buffer, so a late write failure such as a full disk shows in the check
    // of `out` below.
    out.close();
    std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    if (!out || ec) {
      std::filesystem::remove(temporary, ec);
      throw Error("Cannot write " + temporary.string());
    }
  }
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw Error("Cannot replace " + file.string() + ": " + ec.message());
  }
}

}  // namespace kv::platform

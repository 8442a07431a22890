#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace kv::platform {

// The main window's size and maximised state, kept between runs.
struct WindowState {
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// $XDG_STATE_HOME/kvshell/<application id>.window.json (~/.local/state/...): outside the data
// folder, whose contents are fixed, and one file per application id so that instances over
// different data folders keep their own windows. Empty when neither variable nor home is known.
std::filesystem::path windowStateFile(std::string_view applicationId);

// Nothing when the file does not exist; throws kv::Error naming the file for content that is
// unreadable or out of range, so the caller can log it and start with the default size.
std::optional<WindowState> loadWindowState(const std::filesystem::path& file);

// Written whole to a temporary file and renamed, so a crash never leaves half a record.
// Throws kv::Error when the folder or file cannot be written.
void saveWindowState(const std::filesystem::path& file, const WindowState& state);

}  // namespace kv::platform

/*
 * Saves a window's size and maximised state to a JSON file and loads it back, then gives the
 * loader broken texts and the saver a path it cannot use. A missing file loads as no value, while
 * a file that holds no valid record throws kv::Error. Each test works in its own temporary folder,
 * so the tests share no files.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/Errors.h"
#include "platform/WindowStateFile.h"
#include "support/TempDir.h"

using kv::platform::loadWindowState;
using kv::platform::saveWindowState;
using kv::platform::WindowState;

namespace {
void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}
}  // namespace

TEST(WindowStateFile, WhatWasSavedIsLoadedAndAMissingRecordIsNone) {
  kv::test::TempDir dir;
  const auto file = dir.path() / "state" / "id.window.json";
  EXPECT_EQ(loadWindowState(file), std::nullopt);
  // Nothing has made the "state" folder yet, so the save has to create it.
  saveWindowState(file, {900, 640, true});
  EXPECT_EQ(loadWindowState(file), (WindowState{900, 640, true}));
  saveWindowState(file, {1024, 700, false});
  EXPECT_EQ(loadWindowState(file), (WindowState{1024, 700, false}));
  // Only the record itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(WindowStateFile, DamagedOrAbsurdRecordsAreRejectedWithTheFileNamed) {
  kv::test::TempDir dir;
  const auto file = dir.path() / "w.json";
  for (const char* text :
       {"", "{", "[]", R"({"width": 800})", R"({"width": "800", "height": 600})", R"({"width": 800.5, "height": 600})",
        R"({"width": 0, "height": 600})", R"({"width": 800, "height": 99999999999})", R"({"width": -5, "height": 600})",
        R"({"width": 800, "height": 600, "maximized": "yes"})"}) {
    write(file, text);
    try {
      loadWindowState(file);
      // Reached only when the load did not throw; the failure is recorded and the loop goes on
      // with the next text.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const kv::Error& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
  }
  // "maximized" may be left out and then loads as false, unlike a value of the wrong type.
  write(file, R"({"width": 800, "height": 600})");
  EXPECT_EQ(loadWindowState(file), (WindowState{800, 600, false}));
}

TEST(WindowStateFile, AnUnwritableFolderIsAnErrorNotACrash) {
  kv::test::TempDir dir;
  write(dir.path() / "file", "x");
  // The parent of w.json is a regular file here, so the record cannot be created below it.
  EXPECT_THROW(saveWindowState(dir.path() / "file" / "w.json", {800, 600, false}), kv::Error);
}

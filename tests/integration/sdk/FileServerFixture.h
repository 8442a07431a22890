#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CurlFetch.h"
#include "logging/LogSink.h"
#include "sdk/FileServer.h"
#include "support/FakePorts.h"

namespace kv::test {

// A started file server over fresh local storage in a temporary folder, and a client that trusts
// only the server's pinned key.
class FileServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A request driven from a worker thread while the core loop serves it on this thread. It
  // carries the access cookie unless the options say otherwise.
  FetchResult fetch(const std::string& pathAndQuery, FetchOptions options = {});
  FetchResult get(const std::string& pathAndQuery, const std::string& range = "");

  // Writes `bytes` to `relative` below the application-support folder.
  std::filesystem::path writeFile(const std::filesystem::path& relative, const std::string& bytes);
  std::filesystem::path root() const;

  // Log lines that contain `text`.
  std::vector<std::string> logged(const std::string& text) const;

  MemoryLogSink logs;
  std::unique_ptr<FakePorts> ports;
  std::unique_ptr<sdk::FileServer> server;
  int port = 0;
};

// One identity for every server of the run; key generation is slow.
const sdk::TlsIdentity& testIdentity();

}  // namespace kv::test

#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/BridgeContext.h"
#include "bridge/Json.h"
#include "logging/LogSink.h"
#include "support/FakePorts.h"

namespace kv::bridge::test {

// Fake ports, a real storage folder, a log sink and a context whose callbacks record their calls.
class BridgeFixture : public ::testing::Test {
 protected:
  static constexpr const char* kOrigin = "https://localhost:4431";

  void SetUp() override;
  void TearDown() override;

  // One call with the given argument list, from a frame of `origin`.
  Json callWith(Json arguments, const std::string& origin = kOrigin);
  // One call whose only argument is the JSON value of `message`.
  Json call(const std::string& message);
  // One call of `action` with `payload`.
  Json act(const std::string& action, Json payload);
  // Log lines containing `text`.
  std::vector<std::string> linesWith(const std::string& text) const;

  kv::test::FakePorts ports;
  MemoryLogSink sink;
  std::shared_ptr<kv::test::FakeWebViewController> controller = std::make_shared<kv::test::FakeWebViewController>();
  BridgeContext context;

  int readyCalls = 0;
  std::vector<Json> navigations;
  std::vector<std::optional<std::string>> homeReasons;
  std::vector<std::string> errors;
};

}  // namespace kv::bridge::test

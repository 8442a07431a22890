#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "MosquittoBroker.h"
#include "core/Clock.h"
#include "core/Runtime.h"
#include "core/Settings.h"
#include "core/Timer.h"
#include "logging/LogSink.h"
#include "platform/PushService.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "support/FreshServices.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

namespace kv::test {

// A real mosquitto with TLS from the test CA, the shell's settings pointing at it and fresh
// storage. Subclasses start the broker in SetUp with startBroker(...) and then call useBroker().
class PushBrokerFixture : public ::testing::Test {
 protected:
  void TearDown() override { Settings::setCurrent(previous_); }

  // Points the settings (and kvctl's settings file) at the broker and opens storage.
  void useBroker() {
    Runtime::instance();
    previous_ = Settings::current();
    Settings s = Settings::defaults();
    s.dataDir = dir_.path() / "data";
    s.extraCaFile = ca_.caCertFile();
    s.pushBroker = broker_->url();
    Settings::setCurrent(s);
    std::ofstream(dir_.path() / "settings.json") << R"({"extraCaFile": ")" << ca_.caCertFile().string() << "\"}";
    runCore(CryptoService::instance().init());
    runCore(LocalStorageService::instance().init());
  }

  static platform::PushAppOptions options(std::string appId, std::string apiKey) {
    platform::PushAppOptions o;
    o.apiKey = std::move(apiKey);
    o.appId = std::move(appId);
    o.messagingSenderId = "1";
    o.projectId = "shop";
    return o;
  }

  // Publishes `message` with kvctl, logged in as `user` with `password`, to the device
  // (`--token T`) or a topic (`--topic N`) of the project "shop"; the exit code.
  int send(const std::string& user, const std::string& password, const std::string& target,
           const std::string& message) {
    const auto file = dir_.path() / "message.json";
    const auto key = dir_.path() / "password";
    std::ofstream(file) << message;
    std::ofstream(key) << password << "\n";
    const std::string command = std::string(KV_KVCTL) + " --settings " + (dir_.path() / "settings.json").string() +
                                " push send --broker " + broker_->url() + " --project shop " + target + " --user " +
                                user + " --password-file " + key.string() + " " + file.string() + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  // Runs the core loop until `done` holds or 10 s of real time have passed.
  bool waitUntil(const std::function<bool()>& done) {
    auto poll = [&]() -> boost::asio::awaitable<bool> {
      for (int i = 0; i < 500 && !done(); ++i) co_await sleepFor(std::chrono::milliseconds(20));
      co_return done();
    };
    return runCore(poll());
  }

  FreshServices<CryptoService, LocalStorageService> services_;
  TempDir dir_;
  TestCa ca_{dir_.path() / "ca"};
  FakePorts ports_;
  std::optional<MosquittoBroker> broker_;
  Settings previous_;
};

}  // namespace kv::test

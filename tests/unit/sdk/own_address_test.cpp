#include <gtest/gtest.h>

#include "sdk/AccessSecret.h"
#include "sdk/FileServer.h"
#include "sdk/OwnAddress.h"

namespace kv::sdk {
namespace {

TEST(OwnAddress, OnlyTheExactSchemeHostAndPortAreTheServers) {
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"https://localhost:4431/__custom/etc/passwd", true},
      {"https://127.0.0.1:4431/sdk/a/index.html", true},
      {"HTTPS://LocalHost:4431/x", true},
      {"https://localhost:4431", true},
      {"https://localhost:04431/x", true},
      {"https://localhost.attacker.invalid/__custom/etc/passwd", false},
      {"https://localhost.attacker.invalid:4431/__custom/etc/passwd", false},
      {"https://127.0.0.1.attacker.invalid:4431/x", false},
      {"https://localhost:4431@attacker.invalid/__custom/etc/passwd", false},
      {"https://localhost:4431@attacker.invalid:4431/x", false},
      {"https://user@localhost:4431/x", false},
      {"https://localhost:44310/x", false},
      {"https://localhost:443/x", false},
      {"https://localhost/x", false},
      {"https://localhost:/x", false},
      {"https://localhost:4431:4431/x", false},
      {"http://localhost:4431/x", false},
      {"http://127.0.0.1:4431/x", false},
      {"wss://localhost:4431/x", false},
      {"https://localhost.:4431/x", false},
      {"https://%6cocalhost:4431/x", false},
      {"https://[::1]:4431/x", false},
      {"https://127.1:4431/x", false},
      {"https://attacker.invalid/?https://localhost:4431/", false},
      {"//localhost:4431/x", false},
      {"https://localhost:4431\\@attacker.invalid/x", false},
      {"https://localhost:4431 /x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(namesServerOn(c.url, 4431), c.own) << c.url;
  EXPECT_FALSE(namesServerOn("https://localhost:0/x", 0));
}

TEST(OwnAddress, TheAccessCookieGoesOnlyToTheRunningServer) {
  auto& port = FileServer::instance().port();
  port.set(std::nullopt);
  auto cookies = [](const char* url) {
    HttpRequest request;
    request.url = url;
    access::addIfOwnServer(request);
    return request.headers.size();
  };
  EXPECT_EQ(cookies("https://localhost:4431/x"), 0u);  // no server yet
  port.set(4431);
  EXPECT_EQ(cookies("https://localhost:4431/x"), 1u);
  EXPECT_EQ(cookies("https://localhost:4431@attacker.invalid/x"), 0u);
  EXPECT_EQ(cookies("https://localhost.attacker.invalid:4431/x"), 0u);
  EXPECT_EQ(cookies("https://localhost:4432/x"), 0u);
  port.set(std::nullopt);
}

}  // namespace
}  // namespace kv::sdk

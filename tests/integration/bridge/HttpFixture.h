#pragma once
#include <memory>

#include "BridgeFixture.h"
#include "core/http/HttpClient.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

namespace kv::bridge::test {

// A bridge whose client trusts a test CA, and an HTTPS server with that CA's certificate.
class HttpFixture : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    HttpClientOptions options;
    options.extraCaFile = ca.caCertFile();
    context.httpClient = std::make_shared<HttpClient>(options);
  }
  void TearDown() override {
    context.httpClient.reset();
    BridgeFixture::TearDown();
  }

  kv::test::TempDir dir;
  kv::test::TestCa ca{dir.path()};
  kv::test::HttpsTestServer server{ca};
};

}  // namespace kv::bridge::test

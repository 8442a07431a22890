/*
 * Checks what becomes of a payment callback's answer. A local server plays the payment endpoint,
 * finalizePaymentCallback requests it, and the tests compare the Location it returns and the line
 * it logs. One test goes on through redirectQuery, which turns such an address into the outcome
 * query. The settings and the log sink are shared by the whole process, so the fixture sets them
 * for each test and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include "core/Settings.h"
#include "logging/LogSink.h"
#include "payment/OutcomeFromRedirect.h"
#include "payment/PaymentRedirect.h"
#include "support/CoreLoop.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

using namespace std::chrono_literals;
using kv::test::HttpsTestServer;
using kv::test::TestResponse;

namespace {

class PaymentCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = kv::Settings::current();
    kv::Settings s = saved;
    s.extraCaFile = ca.caCertFile();
    kv::Settings::setCurrent(s);
    kv::setLogSink(&log);
  }
  void TearDown() override {
    // The sink is a pointer to this fixture's `log`, so it is cleared before that member is
    // destroyed.
    kv::setLogSink(nullptr);
    kv::Settings::setCurrent(saved);
  }
  std::optional<std::string> finalize(const std::string& url) {
    return kv::test::runCore(kv::payment::finalizePaymentCallback(url));
  }
  bool logged(const std::string& text) const {
    for (const auto& line : log.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  kv::Settings saved;
  // The order of these members matters: `ca` works in a folder below `dir` and `server` is built
  // from `ca`, so `dir` comes first and is destroyed last.
  kv::test::TempDir dir;
  kv::test::TestCa ca{dir.path() / "ca"};
  HttpsTestServer server{ca};
  kv::MemoryLogSink log;
};

// The callback's own redirect is the answer: a confirmation page that redirects again must not be
// followed, or its order ids are lost.
TEST_F(PaymentCallbackTest, GivesTheFirstLocationWithoutFollowingIt) {
  const std::string confirmation = server.url("/order-confirmation?ids=12,13&totalOrderAmount=499.00");
  server.on("/payment/process-payment-callback", [&](const kv::test::TestRequest&) {
    return TestResponse{302, {{"Location", confirmation}}, std::string(64 * 1024, 'x')};
  });
  // A trap: a client that followed the first redirect would raise this path's request count to 1
  // and might return `/home`.
  server.redirect("/order-confirmation", server.url("/home"));

  EXPECT_EQ(finalize(server.url("/payment/process-payment-callback?t=1")), confirmation);
  EXPECT_EQ(server.requestCount("/order-confirmation"), 0u);
  EXPECT_TRUE(logged("Payment callback finalized natively (status=302, location=" + confirmation + ")"));
}

// The root screen's path: the callback's redirect, as a gateway writes it (brackets and braces
// unescaped), or the intercepted confirmation itself, gives the success outcome.
TEST_F(PaymentCallbackTest, RedirectQueryOfUnescapedConfirmations) {
  const std::string confirmation =
      "https://shop.example/order-confirmation?ids=[12,13]&totalOrderAmount=499.00&note={a|b}";
  server.respond("/payment/process-payment-callback", TestResponse{302, {{"Location", confirmation}}, ""});
  // The first function fetches a callback's Location, the second turns an address into the
  // outcome.
  const kv::payment::RedirectRules rules{kv::payment::finalizePaymentCallback, kv::payment::outcomeFromRedirect};
  // `[12,13]` comes out escaped as `%5B12%2C13%5D`, the amount is passed on, and `note` is
  // dropped.
  const std::string success = "kv_pay_status=success&kv_order_ids=%5B12%2C13%5D&kv_order_amount=499.00";
  EXPECT_EQ(kv::test::runCore(kv::payment::redirectQuery(server.url("/payment/process-payment-callback"), rules)),
            success);
  EXPECT_EQ(kv::test::runCore(kv::payment::redirectQuery(confirmation, rules)), success);
  // The path matches despite its capitals. A missing amount leaves its parameter out, and `+`
  // counts as a space: `a+b^` followed by a backtick becomes `a%20b%5E%60`.
  EXPECT_EQ(kv::test::runCore(kv::payment::redirectQuery("https://shop.example/Order-Confirmation?ids=a+b^`", rules)),
            "kv_pay_status=success&kv_order_ids=a%20b%5E%60");
}

TEST_F(PaymentCallbackTest, AnAnswerWithoutLocationGivesNone) {
  server.respond("/cb", TestResponse{200, {{"Content-Type", "text/html"}}, "<p>done</p>"});
  // No Location is still a completed callback: it is logged with its status and `null`, not as a
  // failure.
  EXPECT_EQ(finalize(server.url("/cb")), std::nullopt);
  EXPECT_TRUE(logged("Payment callback finalized natively (status=200, location=null)"));
}

// A slow server is waited for; the shell client's own receive limit does not apply.
TEST_F(PaymentCallbackTest, WaitsForASlowServer) {
  TestResponse slow{302, {{"Location", "https://shop.example/order-confirmation?ids=1"}}, ""};
  slow.delay = 1500ms;
  server.respond("/cb", slow);
  EXPECT_EQ(finalize(server.url("/cb")), "https://shop.example/order-confirmation?ids=1");
}

TEST_F(PaymentCallbackTest, AFailureIsLoggedAndGivesNone) {
  HttpsTestServer plain;  // speaks no TLS: the handshake fails
  plain.respond("/cb", TestResponse{302, {{"Location", "https://x.example/"}}, ""});
  // Replaces the four letters of `http`, so the client begins a TLS handshake with a server that
  // cannot answer it. The error must end as an empty result, not as an exception.
  EXPECT_EQ(finalize(plain.url("/cb").replace(0, 4, "https")), std::nullopt);
  EXPECT_TRUE(logged("Payment callback finalize failed (order will reconcile server-side)"));
}

}  // namespace

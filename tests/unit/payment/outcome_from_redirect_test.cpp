/*
 * Checks how the address a gateway redirects to is turned into the outcome string for the page.
 * The path alone decides between success and failed; order ids and amount are then read from the
 * query, decoded and encoded again. Both tests are tables of address and expected text, the second
 * with addresses that a strict parser would reject.
 */
#include <gtest/gtest.h>

#include "payment/OutcomeFromRedirect.h"

namespace {

TEST(OutcomeFromRedirect, Cases) {
  struct Case {
    const char* address;
    const char* outcome;
  };
  // The path is matched without regard to case. An empty ids is left out while the amount beside
  // it stays. A confirmation path inside another address's query doesn't count, and an address
  // that can't be parsed, such as one with port 99999, is failed, not an error.
  const Case cases[] = {
      {"https://shop.test/order-confirmation?ids=12,13&totalOrderAmount=499.00",
       "kv_pay_status=success&kv_order_ids=12%2C13&kv_order_amount=499.00"},
      {"https://shop.test/Order-Confirmation", "kv_pay_status=success"},
      {"https://shop.test/order-confirmation?ids=&totalOrderAmount=5", "kv_pay_status=success&kv_order_amount=5"},
      {"https://shop.test/order-confirmation?ids=a%20b%C3%A9", "kv_pay_status=success&kv_order_ids=a%20b%C3%A9"},
      {"https://shop.test/checkout/failed?x=1", "kv_pay_status=failed"},
      {"https://shop.test/x?next=/order-confirmation", "kv_pay_status=failed"},
      {"", "kv_pay_status=failed"},
      {"http://[bad", "kv_pay_status=failed"},
      {"https://shop test/order-confirmation?ids=1", "kv_pay_status=failed"},
      {"https://shop.test:99999/order-confirmation?ids=1", "kv_pay_status=failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::payment::outcomeFromRedirect(c.address), c.outcome) << c.address;
  // Leaves the same punctuation alone as JavaScript's encodeURIComponent; space, slash and
  // question mark become %20, %2F and %3F.
  EXPECT_EQ(kv::payment::encodeUriComponent("a-_.!~*'() /?"), "a-_.!~*'()%20%2F%3F");
}

// Confirmation addresses as gateways send them and browsers load them, characters a strict URI
// grammar refuses left unescaped.
TEST(OutcomeFromRedirect, RealWorldConfirmations) {
  struct Case {
    const char* address;
    const char* outcome;
  };
  // Values are read as a browser reads a query: A+B means "A B" and comes out as A%20B, the stray
  // percent in 50% stays and becomes 50%25, and the incomplete UTF-8 byte %C3 turns into U+FFFD,
  // written %EF%BF%BD. What follows # is ignored, so ids=6 there doesn't replace ids=5. A path
  // prefix, a trailing slash or a missing host still counts as a confirmation.
  const Case cases[] = {
      {"https://shop.example/order-confirmation?ids=[12,13]&totalOrderAmount=499.00&note={a|b}",
       "kv_pay_status=success&kv_order_ids=%5B12%2C13%5D&kv_order_amount=499.00"},
      {"https://shop.example/order-confirmation?ids=1^2`3&totalOrderAmount=5",
       "kv_pay_status=success&kv_order_ids=1%5E2%603&kv_order_amount=5"},
      {"https://shop.example/order-confirmation?ids=A+B&totalOrderAmount=1+000",
       "kv_pay_status=success&kv_order_ids=A%20B&kv_order_amount=1%20000"},
      {"https://shop.example/order-confirmation?ids=%E2%82%AC%2012&totalOrderAmount=9.99",
       "kv_pay_status=success&kv_order_ids=%E2%82%AC%2012&kv_order_amount=9.99"},
      {"https://shop.example/order-confirmation?ids=5&totalOrderAmount=9.99#thanks?ids=6",
       "kv_pay_status=success&kv_order_ids=5&kv_order_amount=9.99"},
      {"https://shop.example/order-confirmation#ids=6", "kv_pay_status=success"},
      // The first of repeated values, as URLSearchParams.get gives it.
      {"https://shop.example/order-confirmation?ids=7&ids=8&totalOrderAmount=1",
       "kv_pay_status=success&kv_order_ids=7&kv_order_amount=1"},
      {"https://Shop.Example/ORDER-CONFIRMATION?ids=3", "kv_pay_status=success&kv_order_ids=3"},
      {"https://shop.example/en/Order-Confirmation/?ids=3&x=%zz", "kv_pay_status=success&kv_order_ids=3"},
      {"https://shop.example/order-confirmation?ids=50%&totalOrderAmount=%C3",
       "kv_pay_status=success&kv_order_ids=50%25&kv_order_amount=%EF%BF%BD"},
      {"http://127.0.0.1:8080/order-confirmation?ids=5&totalOrderAmount=9.99",
       "kv_pay_status=success&kv_order_ids=5&kv_order_amount=9.99"},
      {"https://user@[::1]:8443/order-confirmation?ids=5", "kv_pay_status=success&kv_order_ids=5"},
      {"/order-confirmation?ids=[1]", "kv_pay_status=success&kv_order_ids=%5B1%5D"},
      {"https://shop.example/pay?return=/order-confirmation?ids=[1]", "kv_pay_status=failed"},
      {"https://shop.example/checkout/failed?ids=[1]", "kv_pay_status=failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::payment::outcomeFromRedirect(c.address), c.outcome) << c.address;
}

}  // namespace

#include <gtest/gtest.h>

#include "payment/OutcomeFromRedirect.h"

namespace {

TEST(OutcomeFromRedirect, Cases) {
  struct Case {
    const char* address;
    const char* outcome;
  };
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
  };
  for (const auto& c : cases) EXPECT_EQ(kv::payment::outcomeFromRedirect(c.address), c.outcome) << c.address;
  EXPECT_EQ(kv::payment::encodeUriComponent("a-_.!~*'() /?"), "a-_.!~*'()%20%2F%3F");
}

}  // namespace

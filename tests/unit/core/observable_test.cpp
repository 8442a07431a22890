/*
 * Checks that an Observable tells its listeners about real changes only, and for as long as their
 * subscription lives.
 */
#include "core/Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Observable, NotifiesOnChangeOnlyAndStopsAfterUnsubscribe) {
  kv::Observable<std::string> value("loading");
  std::vector<std::string> seen;
  {
    // The subscription ends with this block, so the later error value is stored but not seen.
    auto sub = value.subscribe([&](const std::string& v) { seen.push_back(v); });
    EXPECT_FALSE(value.set("loading"));
    EXPECT_TRUE(value.set("running"));
    EXPECT_FALSE(value.set("running"));
  }
  value.set("error");
  EXPECT_EQ(seen, (std::vector<std::string>{"running"}));
  EXPECT_EQ(value.get(), "error");
}

TEST(Observable, ListenerMayUnsubscribeItselfWhileBeingNotified) {
  kv::Observable<int> value(0);
  int calls = 0;
  // Declared before subscribing so that the callback can reset it by reference.
  kv::Observable<int>::Subscription sub;
  sub = value.subscribe([&](const int&) {
    ++calls;
    sub.reset();
  });
  value.set(1);
  value.set(2);
  EXPECT_EQ(calls, 1);
}

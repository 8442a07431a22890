/*
 * Checks the agreement between a thread waiting for a reply and the one offering it. offer returns
 * true if the waiter gets the reply; after false, the offering side takes it back with take.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/ReplyHandoff.h"

using namespace std::chrono_literals;
using kv::ReplyHandoff;

// Whichever order the two sides come in, exactly one of them ends up with the reply.
TEST(ReplyHandoff, TheReplyGoesToTheWaiterWhileItWaitsAndBackToTheOffererAfter) {
  {
    SCOPED_TRACE("offered before the wait");
    ReplyHandoff h;
    EXPECT_TRUE(h.offer({true, "[1]"}));
    // The reply is already there, so even a wait of zero succeeds.
    EXPECT_TRUE(h.await(0us));
    const auto r = h.take();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "[1]");
  }
  {
    SCOPED_TRACE("offered after the waiter gave up");
    ReplyHandoff h;
    EXPECT_FALSE(h.await(1us));
    EXPECT_FALSE(h.offer({false, "late"}));
    const auto r = h.take();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "late");
  }
  {
    SCOPED_TRACE("withdrawn: the reply will be posted");
    ReplyHandoff h;
    h.withdraw();
    EXPECT_FALSE(h.await(10s));
  }
  {
    SCOPED_TRACE("offered from another thread during the wait");
    ReplyHandoff h;
    bool taken = false;
    std::thread core([&] { taken = h.offer({true, "null"}); });
    const bool came = h.await(10s);
    // The join also makes the other thread's write to taken visible before it is read.
    core.join();
    EXPECT_TRUE(came);
    EXPECT_TRUE(taken);
    EXPECT_EQ(h.take().text, "null");
  }
}

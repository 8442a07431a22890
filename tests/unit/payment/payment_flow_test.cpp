/*
 * Drives the payment flow through fake pages: a test opens a page, plays the web view by calling
 * its callbacks, and reads the page's state, the log and the answer the flow gives. open() starts
 * the flow as a coroutine on the core loop and returns while it still waits; the coroutine sets
 * `outcome`, then `closed`. Work queued on the loop shows up only after test::drainLoop(), which
 * the helpers that act on a page run at their end. reset() ends an open flow and clears pages,
 * answer and log, so one test can run several flows.
 */
#include <gtest/gtest.h>

#include <deque>

#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "logging/LogSink.h"
#include "payment/PaymentFlow.h"
#include "support/CoreLoop.h"
#include "support/FakePaymentPages.h"
#include "support/FakePorts.h"

namespace {

using namespace kv;
using platform::NavigationRequest;
using Json = nlohmann::ordered_json;

class PaymentFlowTest : public ::testing::Test {
 protected:
  PaymentFlowTest() {
    // The members are built before this body runs, so the fakes in `ports` are already in place
    // and only the payment pages are added.
    platform::ports().paymentPages = &pages;
    setLogSink(&log);
  }
  // The flow has to finish first: its coroutine writes to this fixture and its log lines go to
  // `log`, both of which are about to go away.
  ~PaymentFlowTest() override {
    reset();
    setLogSink(nullptr);
  }

  // Closes a flow still open and forgets its pages.
  void reset() {
    if (!pages.pages.empty() && !paymentPage().popped) {
      paymentPage().callbacks.windowClosed();
      // Lets the coroutine run to its end before anything is cleared; it sets `closed` and
      // `outcome`, which would otherwise be overwritten after the reset.
      test::drainLoop();
    }
    pages.pages.clear();
    closed = false;
    outcome.reset();
    log.clear();
  }

  // Opens the payment page and lets its web view come up.
  void open(payment::PaymentPageParams params = {"https://gateway.test/pay", std::nullopt, std::nullopt, nullptr}) {
    // The fixture and parameters are passed as arguments, not captured. The lambda object is gone
    // once open() returns, while the coroutine is still suspended; arguments live in the
    // coroutine's own frame, captures would dangle.
    auto work = [](PaymentFlowTest* t, payment::PaymentPageParams p) -> asio::awaitable<void> {
      t->outcome = co_await payment::openPaymentPage(std::move(p));
      // Needed beside `outcome`, because leaving the page without a result also gives an empty
      // outcome.
      t->closed = true;
    };
    spawnGuarded(Runtime::instance().core(), work(this, std::move(params)));
    test::drainLoop();
  }
  // Pages that were popped stay in the list, so this still reaches the payment page after it has
  // closed. reset() empties the list, so take the reference anew after it.
  test::FakePaymentPages::Page& paymentPage() { return *pages.pages.at(0); }
  test::FakePaymentPages::Page& top() { return *pages.shown().back(); }
  // The top page's web view opens a window; the popup page adopts it.
  test::FakePaymentPages::Page& openPopup() {
    // The window id follows from the number of pages so far: with just the payment page open it is
    // 1 + 40 = 41, and a popup on top of that gets 42.
    top().callbacks.newWindow(std::make_shared<test::FakeNewWindow>(pages.pages.size() + 40));
    test::drainLoop();
    return top();
  }
  // Counts lines, not occurrences, and matches any part of a line. The log keeps growing until
  // reset(), so a count covers all steps since then.
  int linesWith(const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  // Plays a script calling a handler that the page registered, with `caller` as the frame the
  // engine reports. A name without a handler does nothing and raises no failure.
  void call(test::FakePaymentPages::Page& page, const std::string& handler, Json arguments,
            platform::CallerFrame caller = {}) {
    for (auto& [name, fn] : page.controller->handlers) {
      if (name == handler) test::runCore(fn(caller, std::move(arguments)));
    }
    test::drainLoop();
  }
  void leave(test::FakePaymentPages::Page& page) {
    page.actions.leave();
    test::drainLoop();
  }

  test::FakePorts ports;
  test::FakePaymentPages pages;
  MemoryLogSink log;
  std::optional<std::string> outcome;
  bool closed = false;
};

TEST_F(PaymentFlowTest, OpensWithTitleScriptAndSharedEnvironment) {
  auto env = std::make_shared<test::FakeEnvironment>(platform::EnvironmentSettings{});
  open({"https://gateway.test/pay", std::nullopt, "window.x = 1", env});
  auto& page = paymentPage();
  EXPECT_EQ(page.state.title, "Secure Payment");
  EXPECT_TRUE(page.state.webViewShown);
  EXPECT_EQ(page.url, "https://gateway.test/pay");
  EXPECT_EQ(page.environment, env);
  EXPECT_EQ(page.settings.initScript, "window.x = 1");
  EXPECT_EQ(page.settings.userAgent, std::nullopt);
  ASSERT_EQ(page.controller->handlers.size(), 1u);
  EXPECT_EQ(page.controller->handlers[0].first, "AppSDKWebBridge");

  // Without the reset, paymentPage() would still give the first page, since it takes the first in
  // the list.
  reset();
  open({"https://gateway.test/pay", "Pay Shop", std::nullopt, nullptr});
  EXPECT_EQ(paymentPage().state.title, "Pay Shop");
}

TEST_F(PaymentFlowTest, MainFrameOutcomeAddressesCloseThePageOnce) {
  struct Case {
    const char* address;
    const char* outcome;
  };
  const Case cases[] = {
      {"https://shop.test/order-confirmation?ids=12,13&totalOrderAmount=499.00",
       "kv_pay_status=success&kv_order_ids=12%2C13&kv_order_amount=499.00"},
      {"https://shop.test/order-confirmation", "kv_pay_status=success"},
      {"https://shop.test/checkout/failed?x=1", "kv_pay_status=failed"},
  };
  for (const auto& c : cases) {
    reset();
    open();
    // A copy, so the test can go on reporting events after the page has closed, as a web view
    // might.
    auto cb = paymentPage().callbacks;
    // A frame inside the gateway may show such an address: not an outcome.
    EXPECT_TRUE(cb.navigation(NavigationRequest{c.address, false}));
    test::drainLoop();
    EXPECT_FALSE(closed);
    // False cancels the load: the confirmation page itself isn't shown, because the outcome is
    // already known from its address.
    EXPECT_FALSE(cb.navigation(NavigationRequest{c.address, true}));
    cb.loadStarted(c.address);  // the same navigation seen again: the first outcome won
    test::drainLoop();
    EXPECT_TRUE(closed) << c.address;
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_TRUE(paymentPage().popped);
    // Together with the two counts below this shows that the second report of the address neither
    // closed the page nor finished the flow again.
    EXPECT_EQ(paymentPage().controller->closes, 1);
    EXPECT_EQ(linesWith("Detected payment outcome URL: " + std::string(c.address)), 1);
    EXPECT_EQ(linesWith("Payment flow complete → "), 1);
  }
}

// An outcome address is also caught when its load starts, without a navigation request before it.
// A payment callback address is judged only once its load has stopped, since a redirect may still
// follow; if the page stays there, the result is unverified and the query isn't passed on.
TEST_F(PaymentFlowTest, OutcomeAtLoadStartAndUnverifiedCallback) {
  open();
  paymentPage().callbacks.loadStarted("https://shop.test/ORDER-CONFIRMATION?ids=5");
  test::drainLoop();
  EXPECT_EQ(outcome, "kv_pay_status=success&kv_order_ids=5");
  EXPECT_EQ(linesWith("Detected payment outcome URL (onLoadStart): "), 1);

  reset();
  open();
  paymentPage().callbacks.loadStopped("https://shop.test/api/Payment-Callback?ref=9");
  test::drainLoop();
  EXPECT_TRUE(closed);
  EXPECT_EQ(outcome, "kv_pay_status=unverified");
  EXPECT_EQ(linesWith("Landed on payment callback w/o redirect → unverified: "), 1);
}

TEST_F(PaymentFlowTest, LoadStateDrivesCoverBarAndErrorView) {
  open();
  auto& page = paymentPage();
  auto cb = page.callbacks;
  cb.loadStarted("https://gateway.test/pay");
  cb.progress(40);
  test::drainLoop();
  EXPECT_FALSE(page.state.loaded);
  // Progress arrives in percent and is kept as a fraction, 40 as 0.4. The page counts as loaded at
  // 100, and that takes effect in the callback itself, without the loop.
  EXPECT_DOUBLE_EQ(page.state.progress, 0.4);
  cb.progress(100);
  EXPECT_TRUE(page.state.loaded);
  // A later navigation shows the thin bar again.
  cb.loadStarted("https://gateway.test/step2");
  EXPECT_DOUBLE_EQ(page.state.progress, 0.05);
  cb.loadStopped("https://gateway.test/step2");
  EXPECT_DOUBLE_EQ(page.state.progress, 1);

  // Sub-frame and cancelled failures show no error view; a main-frame failure does.
  cb.loadError({"https://ads.test/", false, false, "refused"});
  cb.loadError({"https://gateway.test/x", true, true, "cancelled"});
  EXPECT_FALSE(page.state.loadError);
  cb.loadError({"https://gateway.test/x", true, false, "no route"});
  EXPECT_TRUE(page.state.loadError);
  // Retry puts the page back to its first state, not loaded and at progress 0, and reloads it
  // once. The flow goes on waiting meanwhile.
  page.actions.retry();
  test::drainLoop();
  EXPECT_FALSE(page.state.loadError);
  EXPECT_FALSE(page.state.loaded);
  EXPECT_EQ(page.state.progress, 0);
  EXPECT_EQ(page.controller->reloads, 1);
  EXPECT_FALSE(closed);
}

TEST_F(PaymentFlowTest, AnEndedWebProcessShowsTheErrorViewAndTheFlowStillAnswers) {
  open();
  auto& page = paymentPage();
  auto& popup = openPopup();
  // The popup shares the page's web process: both lose their content.
  page.callbacks.processEnded(platform::WebProcessEnd::crashed);
  popup.callbacks.processEnded(platform::WebProcessEnd::crashed);
  test::drainLoop();
  // One line for each page, although both lost the same process.
  EXPECT_EQ(linesWith("The payment page's web process crashed"), 2);
  for (auto* p : {&page, &popup}) {
    EXPECT_TRUE(p->state.loadError);
    EXPECT_TRUE(p->state.loaded);
  }
  EXPECT_FALSE(closed);
  // Retry belongs to one page: the popup reloads, and the page below keeps its error view until it
  // is retried itself.
  popup.actions.retry();
  test::drainLoop();
  EXPECT_FALSE(popup.state.loadError);
  EXPECT_EQ(popup.controller->reloads, 1);
  EXPECT_EQ(page.controller->reloads, 0);

  // Leaving the page answers OPEN_WEBVIEW as ever.
  popup.callbacks.windowClosed();
  test::drainLoop();
  leave(page);
  pages.answerLeave(page.id, true);
  test::drainLoop();
  EXPECT_TRUE(closed);
  EXPECT_EQ(outcome, std::nullopt);
}

TEST_F(PaymentFlowTest, SchemeRules) {
  open();
  auto cb = paymentPage().callbacks;
  for (const char* allowed : {"https://a.test/", "http://a.test/", "about:blank", "data:text/html,x",
                              "blob:https://a/1", "javascript:void(0)", "/relative"}) {
    EXPECT_TRUE(cb.navigation(NavigationRequest{allowed, true})) << allowed;
  }
  for (const char* refused :
       {"file:///etc/passwd", "ftp://a.test/", "upi://pay?x=1", "inspector://x", "about:inspect"}) {
    EXPECT_FALSE(cb.navigation(NavigationRequest{refused, true})) << refused;
  }
  test::drainLoop();
  EXPECT_TRUE(ports.urlLauncher.launched.empty());
  EXPECT_FALSE(closed);
}

// Answers launches in order, then true.
class SequenceLauncher : public platform::UrlLauncher {
 public:
  // Records the call before answering, so launches that report false are seen by the tests too.
  boost::asio::awaitable<bool> launch(std::string url, platform::LaunchMode mode) override {
    launched.emplace_back(std::move(url), mode);
    bool r = answers.empty() ? true : answers.front();
    if (!answers.empty()) answers.pop_front();
    co_return r;
  }
  // As with gvfs installed.
  bool servesFiles(std::string_view scheme) const override { return scheme == "file" || scheme == "x-share"; }
  std::deque<bool> answers;
  std::vector<std::pair<std::string, platform::LaunchMode>> launched;
};

TEST_F(PaymentFlowTest, IntentLinksOpenOutside) {
  SequenceLauncher launcher;
  platform::ports().urlLauncher = &launcher;
  open();
  auto cb = paymentPage().callbacks;
  struct Case {
    const char* address;
    std::deque<bool> answers;
    std::vector<std::string> launched;
  };
  const Case cases[] = {
      {"intent://pay?x=1#Intent;scheme=upi;package=com.bank.app;end", {true}, {"upi://pay?x=1"}},
      {"intent://pay?x=1#Intent;scheme=upi;package=com.bank.app;end",
       {false},
       {"upi://pay?x=1", "market://details?id=com.bank.app"}},
      {"intent://pay#Intent;scheme=;S.browser_fallback_url=https%3A%2F%2Fbank.test%2Fa%20b;package=P;end",
       {},
       {"https://bank.test/a b"}},
      {"intent://x#Intent;=skip;noequals;scheme=a;scheme=b;end", {}, {"b://x"}},
      {"intent://x", {}, {}},
      {"intent://x#Intent;S.browser_fallback_url=%E0%A4%A;end", {}, {}},
      {"intent://h/p#Intent;scheme=HTTPS;end", {}, {"HTTPS://h/p"}},
      // Nothing that opens files or inline content leaves the gateway; the next step is tried.
      {"intent://etc/passwd#Intent;scheme=file;package=P;end", {}, {"market://details?id=P"}},
      {"intent://etc/passwd#Intent;scheme=FILE;S.browser_fallback_url=https%3A%2F%2Fb.test%2F;end",
       {},
       {"https://b.test/"}},
      {"intent://host/share#Intent;scheme=smb;end", {}, {}},
      {"intent://host/x.desktop#Intent;scheme=sftp;end", {}, {}},
      {"intent://host/x#Intent;scheme=x-share;end", {}, {}},  // served by the launcher's file layer
      {"intent://x#Intent;scheme=data;end", {}, {}},
      {"intent://x#Intent;scheme=javascript;end", {}, {}},
      {"intent://x#Intent;scheme=upi:evil;end", {}, {}},
      {"intent://x#Intent;scheme=1upi;end", {}, {}},
      {"intent://x#Intent;scheme=u pi;end", {}, {}},
      {"intent://x#Intent;S.browser_fallback_url=file%3A%2F%2F%2Fetc%2Fpasswd;end", {}, {}},
      {"intent://x#Intent;S.browser_fallback_url=FILE:%2F%2F%2Fetc;package=P;end", {}, {}},
      {"intent://x#Intent;S.browser_fallback_url=smb%3A%2F%2Fh%2Fs;end", {}, {}},
      {"intent://x#Intent;S.browser_fallback_url=javascript%3Aalert(1);end", {}, {}},
      {"intent://x#Intent;S.browser_fallback_url=%2Frelative;end", {}, {}},
      {"intent://x#Intent;S.browser_fallback_url=upi%3A%2F%2Fpay;end", {}, {}},
      {"intent://x#Intent;scheme=upi;S.browser_fallback_url=HTTP%3A%2F%2Fb.test;end",
       {false},
       {"upi://x", "HTTP://b.test"}},
  };
  for (const auto& c : cases) {
    launcher.launched.clear();
    launcher.answers = c.answers;
    // The last true is the user's gesture, without which nothing would be launched. The web view
    // is told not to load an intent address whatever becomes of the launch, which runs later on
    // the loop.
    EXPECT_FALSE(cb.navigation(NavigationRequest{c.address, true, true}));
    test::drainLoop();
    std::vector<std::string> urls;
    for (const auto& [url, mode] : launcher.launched) {
      urls.push_back(url);
      EXPECT_EQ(mode, platform::LaunchMode::externalApplication);
    }
    EXPECT_EQ(urls, c.launched) << c.address;
  }
  // Counted over all the cases, since the log isn't cleared between them. The three checks below
  // account for 2 + 3 + 6 = 11 of the 17 lines. A launch that merely answers false writes no such
  // line.
  EXPECT_EQ(linesWith("intent:// parse/launch failed: "), 17);
  EXPECT_EQ(linesWith("intent:// parse/launch failed: no application address is opened for file:"), 2);
  EXPECT_EQ(linesWith("intent:// parse/launch failed: no application address is opened for a malformed scheme"), 3);
  EXPECT_EQ(linesWith("intent:// parse/launch failed: a fallback address opens only over http or https"), 6);
  // The log names the refused scheme but not the address, which could carry details of the payment
  // or of local files.
  EXPECT_EQ(linesWith("etc/passwd"), 0);
  EXPECT_FALSE(closed);
}

// A gateway's frames navigate as they like; an intent link opens another program only when the
// engine ties it to the user's click or key press.
TEST_F(PaymentFlowTest, IntentLinksWithoutAUserGestureOpenNothing) {
  open();
  auto& popup = openPopup();
  for (auto* page : {&paymentPage(), &popup}) {
    for (bool mainFrame : {true, false}) {
      EXPECT_FALSE(page->callbacks.navigation(NavigationRequest{
          "intent://pay#Intent;scheme=upi;S.browser_fallback_url=https%3A%2F%2Fb.test;end", mainFrame}));
    }
  }
  test::drainLoop();
  EXPECT_TRUE(ports.urlLauncher.launched.empty());
  // Two pages times two kinds of frame. The fallback address isn't opened either, although it is
  // plain https.
  EXPECT_EQ(linesWith("intent:// link without a user gesture not opened"), 4);

  // The gesture decides, not the frame: the same kind of link from a sub-frame of the popup opens
  // once the user has clicked.
  EXPECT_FALSE(popup.callbacks.navigation(NavigationRequest{"intent://pay#Intent;scheme=upi;end", false, true}));
  test::drainLoop();
  ASSERT_EQ(ports.urlLauncher.launched.size(), 1u);
  EXPECT_EQ(ports.urlLauncher.launched[0].first, "upi://pay");
  EXPECT_FALSE(closed);
}

TEST_F(PaymentFlowTest, LeaveAsksOnceAndClosesWithoutOutcomeOnLeave) {
  open();
  auto& page = paymentPage();
  // Back pressed twice quickly: one dialog.
  leave(page);
  leave(page);
  EXPECT_EQ(page.dialogs, 1);
  // Staying has to clear the mark of an open dialog, or the next attempt to leave would be
  // ignored; that is why a second dialog is expected below.
  pages.answerLeave(page.id, false);  // "Stay", or dismissed
  test::drainLoop();
  EXPECT_FALSE(closed);
  EXPECT_FALSE(page.popped);

  leave(page);
  EXPECT_EQ(page.dialogs, 2);
  pages.answerLeave(page.id, true);
  test::drainLoop();
  EXPECT_TRUE(closed);
  // Leaving gives no outcome at all, which is different from a failed payment.
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_TRUE(page.popped);
}

TEST_F(PaymentFlowTest, AnOutcomeWhileTheDialogIsOpenWins) {
  open();
  auto& page = paymentPage();
  leave(page);
  page.callbacks.loadStarted("https://shop.test/checkout/failed");
  test::drainLoop();
  EXPECT_EQ(outcome, "kv_pay_status=failed");
  EXPECT_EQ(page.answer, nullptr);  // the dialog went with the page
  // The page has gone, so a late request to leave must not bring up another dialog.
  leave(page);
  EXPECT_EQ(page.dialogs, 1);
}

TEST_F(PaymentFlowTest, GoBackClosesTheTopPage) {
  open();
  auto& page = paymentPage();
  // None of these three closes anything: a bare string isn't accepted in place of an object with
  // functionName, the function name "close" isn't known, and an empty argument list is ignored.
  call(page, "AppSDKWebBridge", Json::array({"goBack"}));
  call(page, "AppSDKWebBridge", Json::array({{{"functionName", "close"}}}));
  call(page, "AppSDKWebBridge", Json::array());
  EXPECT_FALSE(closed);
  auto& popup = openPopup();
  // The call comes from the payment page, yet it closes the popup lying on top of it. The same
  // call again, with no popup left, closes the payment page and ends the flow without an outcome.
  call(page, "AppSDKWebBridge", Json::array({{{"functionName", "goBack"}}}));
  EXPECT_TRUE(popup.popped);
  EXPECT_FALSE(page.popped);
  call(page, "AppSDKWebBridge", Json::array({{{"functionName", "goBack"}}}));
  EXPECT_TRUE(closed);
  EXPECT_EQ(outcome, std::nullopt);
}

TEST_F(PaymentFlowTest, PopupsStackAndAnyOutcomeClosesThemAll) {
  open();
  auto& page = paymentPage();
  auto& first = openPopup();
  EXPECT_EQ(linesWith("onCreateWindow → opening popup (windowId=41)"), 1);
  auto& nested = openPopup();
  EXPECT_EQ(linesWith("onCreateWindow → opening popup"), 1);  // nested popups open without a line
  EXPECT_EQ(first.state.title, "Verify Payment");
  EXPECT_TRUE(first.state.webViewShown);
  EXPECT_EQ(first.window->id(), 41u);
  // A popup gets the relay handler instead of the payment page's AppSDKWebBridge, so goBack isn't
  // available to it.
  ASSERT_EQ(nested.controller->handlers.size(), 1u);
  EXPECT_EQ(nested.controller->handlers[0].first, "__kvWinRelay");

  EXPECT_FALSE(nested.callbacks.navigation(
      NavigationRequest{"https://shop.test/order-confirmation?ids=12,13&totalOrderAmount=499.00", true}));
  test::drainLoop();
  EXPECT_EQ(linesWith("Detected payment outcome URL (popup): "), 1);
  EXPECT_TRUE(closed);
  EXPECT_EQ(outcome, "kv_pay_status=success&kv_order_ids=12%2C13&kv_order_amount=499.00");
  // Pages are removed from the top down, so none is taken away from under one that is still shown.
  EXPECT_EQ(pages.popOrder, (std::vector<platform::PaymentPageId>{nested.id, first.id, page.id}));
}

// Popups recognise the same addresses as the payment page and end the whole flow, not just
// themselves. Only the wording of their log lines differs, which tells a maintainer where the
// outcome was seen.
TEST_F(PaymentFlowTest, PopupCallbacksReportUnverifiedAndLoadStartOutcomes) {
  open();
  auto& popup = openPopup();
  popup.callbacks.loadStopped("https://bank.test/payment-callback");
  test::drainLoop();
  EXPECT_EQ(outcome, "kv_pay_status=unverified");
  EXPECT_EQ(linesWith("Popup landed on payment callback → unverified: "), 1);

  reset();
  open();
  auto& again = openPopup();
  again.callbacks.loadStarted("https://shop.test/checkout/failed");
  test::drainLoop();
  EXPECT_EQ(outcome, "kv_pay_status=failed");
  EXPECT_EQ(linesWith("Detected payment outcome URL (popup onLoadStart): "), 1);
}

TEST_F(PaymentFlowTest, RelayGoesToTheOpenerOnly) {
  open();
  auto& page = paymentPage();
  auto& first = openPopup();
  auto& nested = openPopup();
  // The origin delivered is the calling frame's as the engine reports it, whatever the page wrote.
  const platform::CallerFrame bank{true, "https://bank.test", 1, 1};
  const platform::CallerFrame ad{false, "https://ads.test", 1, 2};
  const platform::CallerFrame opaque{false, "null", 1, 3};
  // Each message ends up as a script run in the page that opened the sender: nested to first,
  // first to the payment page. A message that isn't an object, such as 42, is delivered with null
  // data. The origin a page writes isn't used, but it must be a text or null; the number 7 makes
  // the relay fail, with one log line and no script.
  call(nested, "__kvWinRelay", Json::array({{{"data", {{"ok", true}}}}}), bank);
  call(nested, "__kvWinRelay", Json::array({42}), bank);
  call(nested, "__kvWinRelay", Json::array({{{"data", "forged"}, {"origin", "https://bank.test"}}}), ad);
  call(nested, "__kvWinRelay", Json::array({{{"data", "sandboxed"}, {"origin", "https://bank.test"}}}), opaque);
  call(first, "__kvWinRelay", Json::array({{{"data", "hi"}, {"origin", nullptr}}}), bank);
  call(nested, "__kvWinRelay", Json::array({{{"data", 1}, {"origin", 7}}}), bank);
  EXPECT_EQ(first.controller->scripts,
            (std::vector<std::string>{
                R"(window.__kvDeliverMessage && window.__kvDeliverMessage({"ok":true}, "https://bank.test");)",
                R"(window.__kvDeliverMessage && window.__kvDeliverMessage(null, "https://bank.test");)",
                R"(window.__kvDeliverMessage && window.__kvDeliverMessage("forged", "https://ads.test");)",
                R"(window.__kvDeliverMessage && window.__kvDeliverMessage("sandboxed", "null");)",
            }));
  EXPECT_EQ(page.controller->scripts,
            (std::vector<std::string>{
                R"(window.__kvDeliverMessage && window.__kvDeliverMessage("hi", "https://bank.test");)"}));
  EXPECT_EQ(linesWith("cross-window relay failed: "), 1);
  EXPECT_FALSE(closed);
}

TEST_F(PaymentFlowTest, PopupLeaveAndWindowCloseCloseOnlyThatPopup) {
  open();
  auto& page = paymentPage();
  // Brings the payment page to loaded and progress 1, so the checks after the popup has closed can
  // show that its state was left alone.
  page.callbacks.progress(100);
  auto& popup = openPopup();
  leave(popup);
  leave(popup);
  EXPECT_EQ(popup.dialogs, 1);
  pages.answerLeave(popup.id, true);
  test::drainLoop();
  EXPECT_TRUE(popup.popped);
  EXPECT_FALSE(page.popped);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(page.state.loaded);
  EXPECT_EQ(page.state.progress, 1);

  // A popup under a nested one closes its window: it goes with the one it opened, and the
  // payment page stays.
  auto& first = openPopup();
  auto& nested = openPopup();
  first.callbacks.windowClosed();
  test::drainLoop();
  EXPECT_TRUE(first.popped);
  EXPECT_TRUE(nested.popped);
  EXPECT_FALSE(page.popped);

  // A window opened by a page that has gone is discarded.
  auto stale = nested.callbacks;
  stale.newWindow(std::make_shared<test::FakeNewWindow>(99));
  test::drainLoop();
  ASSERT_EQ(pages.discarded.size(), 1u);
  EXPECT_EQ(pages.discarded[0]->id(), 99u);

  // The payment page's own window closing ends the flow like leaving does, without a dialog and
  // without an outcome.
  page.callbacks.windowClosed();
  test::drainLoop();
  EXPECT_TRUE(closed);
  EXPECT_EQ(outcome, std::nullopt);
}

}  // namespace

/*
 * Keeps the pages of one payment as a stack and reports once, when the stack has been emptied,
 * with the outcome or with none. Every way of closing pages goes through popDownTo(), which
 * unmounts from the top down. openPaymentPage() wraps this callback in an awaitable and holds the
 * flow until the result arrives.
 */
#include "payment/PaymentFlow.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/Runtime.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "payment/PaymentPage.h"
#include "payment/PopupPage.h"

namespace kv::payment {

namespace {
constexpr Logger kLog{tags::PaymentWebView};
}  // namespace

PaymentFlow::PaymentFlow(PaymentPageParams params) : params_(std::move(params)) {}

PaymentFlow::~PaymentFlow() {
  // Cleared first, so pages closed by the destructor report nothing.
  onClosed_ = nullptr;
  if (!pages_.empty()) popDownTo(0);
}

void PaymentFlow::open(std::function<void(std::optional<std::string>)> onClosed) {
  onClosed_ = std::move(onClosed);
  auto page = std::make_shared<PaymentPage>(*this);
  pages_.push_back(page);
  page->mount();
  page->start();
}

void PaymentFlow::completePayment(const std::string& outcome) {
  if (completed_) return;
  // Set before any page closes, so a redirect reported by both navigation and load start counts
  // once.
  completed_ = true;
  kLog.info("Payment flow complete → " + outcome);
  if (pages_.empty() || !pages_.front()->mounted()) return;
  outcome_ = outcome;
  popDownTo(0);
}

void PaymentFlow::closeTop() {
  // With only the payment page left the index is 0, which ends the flow without an outcome.
  if (!pages_.empty()) popDownTo(pages_.size() - 1);
}

void PaymentFlow::closeFrom(const FlowPage& page) {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].get() == &page) {
      popDownTo(i);
      return;
    }
  }
}

void PaymentFlow::openPopup(FlowPage& opener, std::shared_ptr<platform::NewWindow> window) {
  auto popup = std::make_shared<PopupPage>(*this, opener.weak_from_this(), std::move(window));
  pages_.push_back(popup);
  popup->mount();
  popup->start();
}

void PaymentFlow::popDownTo(size_t index) {
  while (pages_.size() > index) {
    // The page leaves the vector before it is unmounted, so a call back into the flow sees the
    // shorter stack; the local pointer keeps the page alive meanwhile.
    auto page = std::move(pages_.back());
    pages_.pop_back();
    page->unmount();
  }
  // The callback is emptied before it runs, so a nested or later close cannot report a second
  // time.
  if (index == 0 && onClosed_) std::exchange(onClosed_, nullptr)(outcome_);
}

asio::awaitable<std::optional<std::string>> openPaymentPage(PaymentPageParams params) {
  auto flow = std::make_shared<PaymentFlow>(std::move(params));
  using Sig = void(std::optional<std::string>);
  // Named, not built inside the awaited expression: GCC 12 destroys such a closure twice, and
  // this one owns the flow.
  auto initiate = [flow](auto handler) {
    // std::function needs a copyable target and the handler can only be moved, so it is shared
    // through a pointer.
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    flow->open([h](std::optional<std::string> outcome) {
      // Resumed from the loop, not from inside the callback that closed the page.
      auto ex = asio::get_associated_executor(*h, Runtime::instance().core());
      asio::post(ex, [h, outcome = std::move(outcome)]() mutable { (*h)(std::move(outcome)); });
    });
  };
  auto outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>, Sig>(initiate, asio::use_awaitable);
  co_return outcome;
}

}  // namespace kv::payment

/*
 * Simulates a stack of payment pages, each kept in a record the test can read and drive. Popping
 * only marks a record, so pages stay reachable by id afterwards and references to them remain
 * valid. A leave dialog suspends its caller until answerLeave() or pop() supplies the answer. Both
 * ways of giving a page a web view end in adoptWindow(), which creates the controller and
 * announces it through the core loop.
 */
#include "support/FakePaymentPages.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "core/Runtime.h"

namespace kv::test {

platform::PaymentPageId FakePaymentPages::push(platform::PaymentPageState state, platform::PaymentPageActions actions) {
  auto p = std::make_unique<Page>();
  // Ids start at 1 and are not reused, because no record is removed here: with two pages pushed,
  // the next gets 3.
  p->id = pages.size() + 1;
  p->state = std::move(state);
  p->actions = std::move(actions);
  pages.push_back(std::move(p));
  return pages.back()->id;
}

FakePaymentPages::Page& FakePaymentPages::page(platform::PaymentPageId id) {
  for (auto& p : pages) {
    if (p->id == id) return *p;
  }
  throw std::out_of_range("no page " + std::to_string(id));
}

std::vector<FakePaymentPages::Page*> FakePaymentPages::shown() {
  std::vector<Page*> out;
  for (auto& p : pages) {
    if (!p->popped) out.push_back(p.get());
  }
  return out;
}

void FakePaymentPages::render(platform::PaymentPageId id, platform::PaymentPageState state) {
  auto& p = page(id);
  p.state = std::move(state);
  ++p.renders;
}

void FakePaymentPages::pop(platform::PaymentPageId id) {
  auto& p = page(id);
  p.popped = true;
  popOrder.push_back(id);
  // A dialog still open is answered with false, so the coroutine waiting in confirmLeave() is not
  // left suspended.
  if (auto answer = std::exchange(p.answer, nullptr)) answer(false);
}

boost::asio::awaitable<bool> FakePaymentPages::confirmLeave(platform::PaymentPageId id) {
  auto& p = page(id);
  ++p.dialogs;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(bool)>(
      [&p](auto handler) {
        // std::function needs a copyable target, but the coroutine's handler is move-only, so it
        // is shared.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        p.answer = [h](bool leave) {
          auto ex = boost::asio::get_associated_executor(*h, Runtime::instance().core());
          // Posting resumes the waiting coroutine on a later turn, not inside answerLeave() or
          // pop().
          boost::asio::post(ex, [h, leave] { (*h)(leave); });
        };
      },
      boost::asio::use_awaitable);
}

void FakePaymentPages::answerLeave(platform::PaymentPageId id, bool leave) {
  auto answer = std::exchange(page(id).answer, nullptr);
  if (!answer) throw std::logic_error("no leave dialog open on page " + std::to_string(id));
  answer(leave);
}

void FakePaymentPages::createWebView(platform::PaymentPageId id, std::shared_ptr<platform::Environment> environment,
                                     platform::PaymentWebViewSettings settings, std::string url,
                                     platform::PaymentWebViewCallbacks callbacks) {
  auto& p = page(id);
  p.environment = std::move(environment);
  p.settings = std::move(settings);
  p.url = std::move(url);
  adoptWindow(id, nullptr, std::move(callbacks));
}

void FakePaymentPages::adoptWindow(platform::PaymentPageId id, std::shared_ptr<platform::NewWindow> window,
                                   platform::PaymentWebViewCallbacks callbacks) {
  auto& p = page(id);
  p.window = std::move(window);
  p.callbacks = std::move(callbacks);
  p.controller = std::make_shared<FakeWebViewController>();
  // The lambda holds its own copies, so it does not depend on the page's fields when it runs.
  Runtime::instance().postToCore([created = p.callbacks.created, controller = p.controller] { created(controller); });
}

}  // namespace kv::test

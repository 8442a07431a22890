#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>

#include "core/Runtime.h"

namespace kv::gtk {

// Runs `start(done)` on the UI thread for work that finishes later there (a GIO callback, a
// signal). The first call of `done(value)` resumes the awaiting coroutine on its own executor
// with `value`; an exception from `start` resumes it with that exception.
template <class R>
asio::awaitable<R> awaitUi(std::function<void(std::function<void(R)>)> start) {
  auto initiation = [start = std::move(start)](auto handler) mutable {
    using H = decltype(handler);
    auto shared = std::make_shared<std::unique_ptr<H>>(std::make_unique<H>(std::move(handler)));
    auto ex = asio::get_associated_executor(**shared);
    auto finish = [shared, ex](std::exception_ptr error, R value) {
      if (!*shared) return;
      std::shared_ptr<H> h(std::move(*shared));
      asio::post(ex, [h, error, value = std::move(value)]() mutable { (*h)(error, std::move(value)); });
    };
    Runtime::instance().postToUi([start = std::move(start), finish]() mutable {
      try {
        start([finish](R value) mutable { finish(nullptr, std::move(value)); });
      } catch (...) {
        finish(std::current_exception(), R{});
      }
    });
  };
  // Named, not built inside the awaited expression (GCC 12).
  R result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, R)>(
      std::move(initiation), asio::use_awaitable);
  co_return result;
}

}  // namespace kv::gtk

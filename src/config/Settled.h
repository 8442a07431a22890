#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

namespace kv {

// Awaits `work` and gives its failure as a value instead of raising it, so callers handle
// failures without a co_await inside a try block (GCC 12 mishandles awaited temporaries there).
template <class T>
boost::asio::awaitable<std::pair<std::exception_ptr, T>> settled(boost::asio::awaitable<T> work) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [error, value] =
      co_await boost::asio::co_spawn(ex, std::move(work), boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return std::pair<std::exception_ptr, T>{error, std::move(value)};
}

inline boost::asio::awaitable<std::exception_ptr> settled(boost::asio::awaitable<void> work) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [error] = co_await boost::asio::co_spawn(ex, std::move(work), boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return error;
}

}  // namespace kv

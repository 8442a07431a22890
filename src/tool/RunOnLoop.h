#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <optional>

#include "core/Runtime.h"

namespace kv::tool {

// Runs a service coroutine to its end on the core loop, driven by the calling thread (kvctl has
// no core thread); rethrows what it throws.
template <class T>
T runOnLoop(boost::asio::awaitable<T> work) {
  auto& loop = Runtime::instance().loop();
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(loop, std::move(work), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) result.emplace(std::move(v));
  });
  loop.restart();
  loop.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void runOnLoop(boost::asio::awaitable<void> work) {
  auto& loop = Runtime::instance().loop();
  std::exception_ptr error;
  boost::asio::co_spawn(loop, std::move(work), [&](std::exception_ptr e) { error = e; });
  loop.restart();
  loop.run();
  if (error) std::rethrow_exception(error);
}

}  // namespace kv::tool

#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <string_view>

namespace kv {

namespace asio = boost::asio;

// Where errors nobody awaits end up. The logging subsystem installs its error hook here; until
// then reports go to standard error so nothing is lost.
using UncaughtHandler = std::function<void(std::string_view source, std::string_view error, std::string_view stack)>;

void setUncaughtHandler(UncaughtHandler handler);
void reportUncaught(std::string_view source, std::string_view error, std::string_view stack = {});
void reportUncaught(std::string_view source, const std::exception_ptr& error);

// Starts `work` on `executor` without awaiting it; an escaping exception is reported as
// "Uncaught".
void spawnGuarded(const asio::any_io_executor& executor, asio::awaitable<void> work);

// std::terminate reports the active exception as "Uncaught", then aborts.
void installTerminateHandler();

}  // namespace kv

#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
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

// Runs `loop` until it runs out of work or is stopped. An exception escaping a handler (a posted
// closure, a timer's callback) is reported as "Uncaught" and the loop goes on with the rest.
void runReportingUncaught(asio::io_context& loop);

// std::terminate reports the active exception as "Uncaught", then aborts.
void installTerminateHandler();

}  // namespace kv

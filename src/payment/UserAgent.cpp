#include "payment/UserAgent.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kv::payment {

boost::asio::awaitable<std::optional<std::string>> userAgentOverride() {
  static const std::optional<std::string> cached;  // no platform source of an override here
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return cached;
}

}  // namespace kv::payment

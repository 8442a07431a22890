#pragma once
#include <boost/asio/awaitable.hpp>

namespace kv::platform {

// The application frame of the front end. Called from the core loop.
class Ui {
 public:
  virtual ~Ui() = default;
  // Shows the themed application root with the root screen as its home page; completes once the
  // window is on screen.
  virtual boost::asio::awaitable<void> showRoot() = 0;
  // Ends the UI loop; the process then exits with `exitCode`.
  virtual void quit(int exitCode) = 0;
};

}  // namespace kv::platform

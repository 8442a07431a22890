#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <functional>

#include "core/Clock.h"
#include "core/Timer.h"

namespace kv::sdk {

// A time limit a connection sets and clears around every read and write. Setting and clearing
// only note the due time; the timer underneath is armed when none is pending and, when it fires
// early because the limit moved, is armed again for the rest. So a busy connection does not
// re-arm a system timer for every request and every write.
class ConnectionDeadline {
 public:
  ConnectionDeadline(asio::any_io_executor executor, std::function<void()> expire);

  // `expire` runs once `after` has passed without a clear() or another set() first.
  void set(Duration after);
  void clear() { armed_ = false; }

 private:
  void arm(MonoTime now, Duration after);
  void fired();

  Timer timer_;
  std::function<void()> expire_;
  MonoTime due_{};
  MonoTime shot_{};  // when the pending shot fires
  bool armed_ = false;
};

}  // namespace kv::sdk

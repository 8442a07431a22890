/*
 * Starts and stops the thread of the core loop and routes closures meant for the UI.
 */
#include "core/Runtime.h"

#include "core/Uncaught.h"

namespace kv {

Runtime& Runtime::instance() {
  static Runtime runtime;
  return runtime;
}

Runtime::Runtime() : workers_(std::make_unique<asio::thread_pool>(2)) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  stopCoreThread();
  workers_->join();
}

void Runtime::startCoreThread() {
  if (coreThread_.joinable()) return;
  // Without the guard, a loop with nothing queued would run out of work and end its thread.
  guard_.emplace(loop_.get_executor());
  coreThread_ = std::thread([this] { runReportingUncaught(loop_); });
  coreId_ = coreThread_.get_id();
}

void Runtime::stopCoreThread() {
  if (!coreThread_.joinable()) return;
  guard_.reset();
  // Handlers still queued do not run; join() waits only for the one in progress.
  loop_.stop();
  coreThread_.join();
  coreId_ = {};
}

bool Runtime::onCoreThread() const {
  return coreThread_.joinable() ? std::this_thread::get_id() == coreId_ : true;
}

void Runtime::postToUi(std::function<void()> fn) {
  if (uiPoster_) {
    uiPoster_(std::move(fn));
  } else {
    asio::post(loop_, std::move(fn));
  }
}

}  // namespace kv

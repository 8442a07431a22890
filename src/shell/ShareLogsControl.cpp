/*
 * Runs one log share at a time as a coroutine and reports the result through the callbacks given
 * at construction.
 */
#include "shell/ShareLogsControl.h"

#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"

namespace kv {

ShareLogsControl::ShareLogsControl(std::function<void()> changed, std::function<void(std::string)> toast)
    : changed_(std::move(changed)), toast_(std::move(toast)) {}

ShareLogsControl::~ShareLogsControl() {
  state_->mounted = false;
}

void ShareLogsControl::press(Share share, std::function<void()> onShared) {
  if (state_->busy) return;
  state_->busy = true;
  changed_();
  // Everything is passed as a parameter and so lives in the coroutine's frame; captures would die
  // with this lambda when press() returns, and the control itself may go during the share.
  auto work = [](std::shared_ptr<State> state, Share share, std::function<void()> onShared,
                 std::function<void()> changed, std::function<void(std::string)> toast) -> asio::awaitable<void> {
    std::optional<std::string> message;
    try {
      if (co_await share()) {
        // Runs even if the control has gone meanwhile; an exception from it is reported like a
        // failed share.
        if (onShared) onShared();
      } else {
        message = "No logs available to share.";
      }
    } catch (const std::exception& e) {
      message = "Could not share logs: " + errorText(e);
    }
    if (!state->mounted) co_return;
    if (message) toast(*message);
    state->busy = false;
    changed();
  };
  spawnGuarded(Runtime::instance().core(), work(state_, std::move(share), std::move(onShared), changed_, toast_));
}

}  // namespace kv

#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv {

// The "Share logs" control's model: one per placement, with its own busy state.
class ShareLogsControl {
 public:
  using Share = std::function<boost::asio::awaitable<bool>()>;
  // `share` builds the archive; `shown` reports a finished archive; `changed` asks for a redraw;
  // `toast` shows a transient message.
  ShareLogsControl(std::function<void()> changed, std::function<void(std::string)> toast);
  ~ShareLogsControl();

  bool busy() const { return state_->busy; }
  // Does nothing while busy.
  void press(Share share, std::function<void()> onShared);

  static constexpr std::chrono::seconds kToastDuration{4};

 private:
  struct State {
    bool busy = false;
    bool mounted = true;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::function<void()> changed_;
  std::function<void(std::string)> toast_;
};

}  // namespace kv

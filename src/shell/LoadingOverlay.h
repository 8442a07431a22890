#pragma once
#include <cstdint>
#include <functional>

#include "core/Timer.h"
#include "platform/RootScreen.h"

namespace kv {

// The loading overlay's model: its timers, its passage from loading to finishing, and the state
// the front end draws (drawn values are pure functions of that state and the clock, see
// platform::overlayFrame). Lives on the core loop; one instance per appearance on the screen.
class LoadingOverlay {
 public:
  // `redraw` asks the root screen to draw again; `fadeComplete` is called once, when the fade-out
  // has ended.
  LoadingOverlay(std::uint64_t generation, bool ready, bool servicesReady, std::function<void()> redraw,
                 std::function<void()> fadeComplete);
  ~LoadingOverlay();
  LoadingOverlay(const LoadingOverlay&) = delete;
  LoadingOverlay& operator=(const LoadingOverlay&) = delete;

  // Called on every root-screen redraw with fresh inputs.
  void update(bool ready, bool servicesReady);

  const platform::OverlayState& state() const { return state_; }
  bool finishing() const { return state_.finishing; }
  bool contentVisible() const { return contentVisible_; }
  void setShareBusy(bool busy) { state_.shareBusy = busy; }

  static constexpr std::chrono::seconds kStatusPeriod{3};
  static constexpr std::chrono::seconds kSlowAfter{10};
  static constexpr std::chrono::milliseconds kRevealAfter{2500};

 private:
  void startStatusTimer();
  // `redraw`: false while the constructor runs (the owner draws once it holds the overlay).
  void finish(bool redraw);
  void retargetContent();

  platform::OverlayState state_;
  bool servicesReady_ = false;
  bool contentVisible_ = false;
  bool fadeDone_ = false;
  std::function<void()> redraw_;
  std::function<void()> fadeComplete_;
  Timer statusTimer_;
  Timer slowTimer_;
  Timer revealTimer_;
  Timer fadeTimer_;
};

}  // namespace kv

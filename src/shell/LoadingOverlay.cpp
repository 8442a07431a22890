/*
 * Drives the overlay from loading to fade-out by changing state_ from timers and asking for
 * redraws. While loading, the timers rotate the status text, mark the load as slow and reveal the
 * content. The first ready input leads to finish(), which stops those timers, freezes the progress
 * and starts the fade; there is no way back to loading.
 */
#include "shell/LoadingOverlay.h"

#include "core/Runtime.h"

namespace kv {

namespace {
MonoTime now() {
  return Clock::instance().monotonic();
}
}  // namespace

LoadingOverlay::LoadingOverlay(std::uint64_t generation, bool ready, bool servicesReady, std::function<void()> redraw,
                               std::function<void()> fadeComplete)
    : servicesReady_(servicesReady),
      redraw_(std::move(redraw)),
      fadeComplete_(std::move(fadeComplete)),
      statusTimer_(Runtime::instance().core()),
      slowTimer_(Runtime::instance().core()),
      revealTimer_(Runtime::instance().core()),
      fadeTimer_(Runtime::instance().core()) {
  const auto t = now();
  state_.generation = generation;
  // The first status text is shown without a cross-fade.
  state_.statusChangedAt = t - platform::kOverlayCrossFade;
  state_.contentChangedAt = t - platform::kOverlayCrossFade;
  retargetContent();
  // If retargetContent() has just begun a fade, equal ends cancel it, so the first frame shows the
  // final opacity.
  state_.contentFrom = state_.contentTarget;

  startStatusTimer();
  if (!state_.progressStarted) {
    state_.progressStarted = true;
    state_.progressStartedAt = t;
    slowTimer_.start(kSlowAfter, [this] {
      if (state_.finishing) return;
      state_.slow = true;
      redraw_();
    });
  }
  revealTimer_.start(kRevealAfter, [this] {
    contentVisible_ = true;
    retargetContent();
    redraw_();
  });
  if (ready) finish(false);
}

LoadingOverlay::~LoadingOverlay() = default;

void LoadingOverlay::startStatusTimer() {
  statusTimer_.start(kStatusPeriod, [this] {
    if (state_.finishing) return;
    state_.statusIndex = (state_.statusIndex + 1) % 4;
    state_.statusChangedAt = now();
    startStatusTimer();
    redraw_();
  });
}

void LoadingOverlay::update(bool ready, bool servicesReady) {
  servicesReady_ = servicesReady;
  retargetContent();
  if (!state_.finishing && ready) finish(true);
}

void LoadingOverlay::retargetContent() {
  // Once finishing, only contentVisible_ counts, so services that become ready during the fade-out
  // do not bring the content in.
  const double target = contentVisible_ || (!state_.finishing && servicesReady_) ? 1.0 : 0.0;
  if (target == state_.contentTarget) return;
  const auto t = now();
  // Read before the target changes: a fade reversed at opacity 0.4 continues from 0.4 instead of
  // jumping.
  state_.contentFrom = platform::overlayFrame(state_, t).contentOpacity;
  state_.contentTarget = target;
  state_.contentChangedAt = t;
}

void LoadingOverlay::finish(bool redraw) {
  statusTimer_.cancel();
  slowTimer_.cancel();
  revealTimer_.cancel();
  const auto t = now();
  const double p = platform::animationValue(state_.progressStartedAt, t, platform::kOverlayProgressDuration);
  state_.frozenProgress = platform::creepingProgress(p);
  // Must precede retargetContent(): with finishing set, content shown only because services are
  // ready would otherwise fade to 0.
  if (servicesReady_) contentVisible_ = true;
  state_.finishing = true;
  state_.fadeStartedAt = t;
  retargetContent();
  fadeTimer_.start(platform::kOverlayFadeDuration, [this] {
    if (fadeDone_) return;
    fadeDone_ = true;
    if (fadeComplete_) fadeComplete_();
  });
  if (redraw) redraw_();
}

}  // namespace kv

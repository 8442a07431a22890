#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/Clock.h"

namespace kv::platform {

// What the loading overlay looks like, as state plus the instants its animations started. The
// model on the core loop owns it; the front end draws it on every frame with overlayFrame(), so
// drawn values are pure functions of this state and the clock.
struct OverlayState {
  std::uint64_t generation = 0;  // a new overlay instance gets a new number
  MonoTime progressStartedAt{};
  bool progressStarted = false;
  bool finishing = false;
  MonoTime fadeStartedAt{};
  double frozenProgress = 0;
  int statusIndex = 0;
  MonoTime statusChangedAt{};
  bool slow = false;
  // Content opacity animates from `contentFrom` towards `contentTarget` from `contentChangedAt`.
  double contentFrom = 0;
  double contentTarget = 0;
  MonoTime contentChangedAt{};
  bool shareBusy = false;

  bool operator==(const OverlayState&) const = default;
};

struct OverlayFrame {
  double bar = 0;             // 0..1
  double rotation = 0;        // radians about the vertical axis, 0..pi
  bool backFace = false;      // rotation beyond pi/2
  double opacity = 1;         // the whole overlay
  double contentOpacity = 0;  // card, bar, text and control
  int statusIndex = 0;
  int previousStatusIndex = 0;
  double statusBlend = 1;  // 0: previous text, 1: current text
};

inline constexpr std::chrono::milliseconds kOverlayProgressDuration{25000};
inline constexpr std::chrono::milliseconds kOverlayFadeDuration{1100};
inline constexpr std::chrono::milliseconds kOverlayCrossFade{350};

// The cubic Bezier timing curves the overlay uses.
double easeInOut(double t);
double easeOutCubic(double t);

// 1 - e^(-3p): creeps towards full and never reaches it.
double creepingProgress(double p);
// Linear animation value 0..1 of an animation of `length` started at `start`.
double animationValue(MonoTime start, MonoTime now, std::chrono::milliseconds length);

OverlayFrame overlayFrame(const OverlayState& s, MonoTime now);

// The overlay's status line for an index 0..3 (taken modulo 4).
const char* overlayStatusText(int index);

// What the error screen says when it was given no message.
const char* errorScreenMessage(const std::optional<std::string>& message);

struct ErrorScreenState {
  std::optional<std::string> message;
  bool shareBusy = false;
  bool operator==(const ErrorScreenState&) const = default;
};

// The root screen, bottom to top: web view, overlay, error screen.
struct RootScreenState {
  bool webViewShown = false;
  std::optional<OverlayState> overlay;
  std::optional<ErrorScreenState> error;
  std::optional<std::uint32_t> backgroundColor;  // 0xAARRGGBB; none: the theme's background
  bool operator==(const RootScreenState&) const = default;
};

}  // namespace kv::platform

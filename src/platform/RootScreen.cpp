/*
 * Turns the overlay's stored start instants and the current time into the values drawn in one
 * frame. overlayFrame scales elapsed times to 0..1 with animationValue, and the timing curves then
 * shape the bar, flip and fade. Nothing is kept between calls, so the same state and time give the
 * same frame.
 */
#include "platform/RootScreen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::platform {

namespace {

// y of the cubic Bezier (0,0) (x1,y1) (x2,y2) (1,1) at x = t, solved by Newton steps with a
// bisection fallback.
double cubicBezier(double x1, double y1, double x2, double y2, double t) {
  t = std::clamp(t, 0.0, 1.0);
  auto coord = [](double a, double b, double s) {
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
  };
  auto slope = [](double a, double b, double s) {
    const double u = 1 - s;
    return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
  };
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double err = coord(x1, x2, s) - t;
    if (std::abs(err) < 1e-7) return coord(y1, y2, s);
    const double d = slope(x1, x2, s);
    // A nearly flat slope would throw the next step far off, so bisection takes over, starting
    // again from s = t.
    if (std::abs(d) < 1e-6) break;
    s -= err / d;
  }
  // Halving works because x rises with s as long as x1 and x2 lie in 0..1.
  double lo = 0, hi = 1;
  s = t;
  for (int i = 0; i < 40; ++i) {
    const double x = coord(x1, x2, s);
    if (std::abs(x - t) < 1e-7) break;
    (x < t ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return coord(y1, y2, s);
}

}  // namespace

double easeInOut(double t) {
  return cubicBezier(0.42, 0.0, 0.58, 1.0, t);
}

double easeOutCubic(double t) {
  return cubicBezier(0.215, 0.61, 0.355, 1.0, t);
}

// At p = 1 this gives about 0.95; the finishing branch of overlayFrame fills the rest.
double creepingProgress(double p) {
  return 1 - std::exp(-3 * p);
}

double animationValue(MonoTime start, MonoTime now, std::chrono::milliseconds length) {
  if (now <= start) return 0;
  const double v = std::chrono::duration<double>(now - start) / std::chrono::duration<double>(length);
  return std::min(v, 1.0);
}

OverlayFrame overlayFrame(const OverlayState& s, MonoTime now) {
  OverlayFrame f;
  if (!s.finishing) {
    const double p = s.progressStarted ? animationValue(s.progressStartedAt, now, kOverlayProgressDuration) : 0;
    f.bar = creepingProgress(p);
  } else {
    const double fade = animationValue(s.fadeStartedAt, now, kOverlayFadeDuration);
    // The flip ends at 0.55 of the fade and the dimming begins after 0.6: with 1100 ms, at 605 ms
    // and 660 ms.
    const double flip = easeOutCubic(std::min(fade / 0.55, 1.0));
    f.bar = s.frozenProgress + (1 - s.frozenProgress) * flip;
    f.rotation = std::numbers::pi * flip;
    f.backFace = f.rotation > std::numbers::pi / 2;
    const double g = fade <= 0.6 ? 0 : (fade - 0.6) / 0.4;
    f.opacity = 1 - easeInOut(g);
  }
  const double c = animationValue(s.contentChangedAt, now, kOverlayCrossFade);
  f.contentOpacity = s.contentFrom + (s.contentTarget - s.contentFrom) * c;
  f.statusIndex = s.statusIndex;
  // Adding 3 steps back by one without going negative: index 0 gives 3.
  f.previousStatusIndex = (s.statusIndex + 3) % 4;
  f.statusBlend = animationValue(s.statusChangedAt, now, kOverlayCrossFade);
  return f;
}

const char* overlayStatusText(int index) {
  static constexpr const char* kTexts[] = {"Preparing things…", "Setting things up…", "Loading resources…",
                                           "Almost there…"};
  return kTexts[((index % 4) + 4) % 4];
}

// The pointer may refer into `message`, so it must not outlive that string.
const char* errorScreenMessage(const std::optional<std::string>& message) {
  return message ? message->c_str() : "Please check your connection and try again.";
}

}  // namespace kv::platform

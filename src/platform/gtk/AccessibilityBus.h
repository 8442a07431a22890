#pragma once
#include <chrono>

namespace kv::gtk {

// The toolkit and the engine each ask the session for the accessibility bus with a blocking call
// that waits 25 s. A session whose accessibility service never answers would freeze the start
// twice over, so the address is settled once, up front, with a short limit.
enum class AccessibilityBus {
  preset,      // the environment already decides; nothing asked
  found,       // the address is passed on to the toolkit, the engine and their processes
  absent,      // no accessibility service: the toolkit copes on its own
  unanswered,  // asked and no answer within the limit: accessibility is off for this run
};

// Call before the display is opened and before any thread starts (it sets the environment).
AccessibilityBus settleAccessibilityBus(std::chrono::milliseconds limit);

}  // namespace kv::gtk

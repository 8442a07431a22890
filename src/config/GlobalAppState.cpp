/*
 * Maps a state to its lower-case name; a value outside the enumerators also ends up as "error".
 */
#include "config/GlobalAppState.h"

namespace kv {

std::string_view globalAppStateName(GlobalAppState state) {
  switch (state) {
    case GlobalAppState::loading:
      return "loading";
    case GlobalAppState::running:
      return "running";
    case GlobalAppState::error:
      break;
  }
  return "error";
}

}  // namespace kv

#pragma once
#include <string>

#include "core/Clock.h"

namespace kv {

// Local wall-clock time as HH:MM:SS.mmm.
std::string formatLogTime(WallTime t);
void appendLogTime(std::string& out, WallTime t);

}  // namespace kv

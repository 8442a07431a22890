#pragma once
#include <string>

namespace kv::gtk {

// The CSS of the light Material 3 scheme: every scheme colour as a named colour, and the
// toolkit's own named colours mapped onto it.
std::string themeCss();

// Forces the light appearance and installs themeCss() for the default display.
void installTheme();

}  // namespace kv::gtk

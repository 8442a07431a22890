#pragma once

namespace kv {

class AppShell;

// Creates the process's root screen with the real services and starts its boot. Called on the
// core loop once the application root is on screen.
AppShell& mountRootScreen();

}  // namespace kv

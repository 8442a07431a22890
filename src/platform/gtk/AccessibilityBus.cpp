#include "platform/gtk/AccessibilityBus.h"

#include <gio/gio.h>

#include <cstdlib>

namespace kv::gtk {

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

AccessibilityBus settleAccessibilityBus(std::chrono::milliseconds limit) {
  if (isSet("AT_SPI_BUS_ADDRESS") || isSet("GTK_A11Y")) return AccessibilityBus::preset;
  g_autoptr(GError) error = nullptr;
  // The shared connection: the application registers on this same one later.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return AccessibilityBus::absent;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), nullptr, &error);
  if (reply) {
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    if (!address || !*address) return AccessibilityBus::absent;
    setenv("AT_SPI_BUS_ADDRESS", address, 1);
    return AccessibilityBus::found;
  }
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return AccessibilityBus::absent;
  // The toolkit skips accessibility; the engine only skips the bus lookup when given an address,
  // so it gets one that fails at once instead of the bus that never answers.
  setenv("GTK_A11Y", "none", 1);
  setenv("AT_SPI_BUS_ADDRESS", "unix:path=/dev/null", 1);
  return AccessibilityBus::unanswered;
}

}  // namespace kv::gtk

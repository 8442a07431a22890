// A stand-in idle inhibitor for end-to-end tests on a private session bus. It owns the session
// manager's name (GTK asks the session manager first, the desktop portal only without one),
// answers Inhibit with a cookie and Uninhibit, and appends one line per call to
// the file given as its argument ("inhibit <cookie> flags=<flags> app=<id>", "uninhibit <cookie>").
// Prints "ready" once the name is owned. After SIGUSR1 it stalls like a hung session manager:
// Inhibit calls are held unanswered ("held Inhibit"; "stalling" is recorded when the signal lands).
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit">
      <arg type="u" name="inhibit_cookie" direction="in"/>
    </method>
    <method name="RegisterClient">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="client_startup_id" direction="in"/>
      <arg type="o" name="client_id" direction="out"/>
    </method>
    <method name="IsInhibited">
      <arg type="u" name="flags" direction="in"/>
      <arg type="b" name="is_inhibited" direction="out"/>
    </method>
  </interface>
</node>)";

const char* gRecordFile = nullptr;
guint gNextCookie = 41;
guint gActive = 0;  // inhibitions held
bool gStall = false;

void record(const std::string& line) {
  if (FILE* f = std::fopen(gRecordFile, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Inhibit") == 0 && gStall) {
    record("held Inhibit");
    g_object_ref(invocation);  // never answered
  } else if (g_strcmp0(method, "Inhibit") == 0) {
    const char *app = nullptr, *reason = nullptr;
    guint xid = 0, flags = 0;
    g_variant_get(parameters, "(&su&su)", &app, &xid, &reason, &flags);
    const guint cookie = ++gNextCookie;
    ++gActive;
    record("inhibit " + std::to_string(cookie) + " flags=" + std::to_string(flags) + " app=" + app);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
  } else if (g_strcmp0(method, "Uninhibit") == 0) {
    guint cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    if (gActive) --gActive;
    record("uninhibit " + std::to_string(cookie));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (g_strcmp0(method, "RegisterClient") == 0) {
    // GTK registers the application; it needs no client object here.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/gnome/SessionManager/Client1"));
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", gActive > 0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inhibit_recorder RECORD_FILE\n");
    return 2;
  }
  gRecordFile = argv[1];
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!node || !bus) {
    std::fprintf(stderr, "inhibit_recorder: %s\n", error->message);
    return 1;
  }
  static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", node->interfaces[0], &vtable, nullptr,
                                         nullptr, &error)) {
    std::fprintf(stderr, "inhibit_recorder: %s\n", error->message);
    return 1;
  }
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.gnome.SessionManager", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint owned = 0;
  if (reply) g_variant_get(reply, "(u)", &owned);
  if (owned != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "inhibit_recorder: could not own the name\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGUSR1,
      +[](gpointer) -> gboolean {
        gStall = true;
        record("stalling");
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}

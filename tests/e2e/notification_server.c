/* A notification server for tests: owns org.freedesktop.Notifications on the session bus,
 * writes one line per Notify call to standard output and emits ActionInvoked when asked through
 * its test method Invoke(id, action). */
#include <gio/gio.h>
#include <stdio.h>

static const char kXml[] =
    "<node>"
    " <interface name='org.freedesktop.Notifications'>"
    "  <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "  <method name='Notify'>"
    "   <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "   <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "   <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "  </method>"
    "  <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "  <method name='GetServerInformation'>"
    "   <arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "   <arg type='s' direction='out'/>"
    "  </method>"
    "  <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "  <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    " </interface>"
    " <interface name='org.kvshell.TestNotifications'>"
    "  <method name='Invoke'><arg type='u' direction='in'/><arg type='s' direction='in'/></method>"
    " </interface>"
    "</node>";

static guint32 last_id = 0;

static void on_call(GDBusConnection *bus, const char *sender, const char *path, const char *iface,
                    const char *method, GVariant *params, GDBusMethodInvocation *call, gpointer data) {
  (void)sender;
  (void)iface;
  (void)data;
  if (g_str_equal(method, "GetCapabilities")) {
    const char *caps[] = {"actions", "body", NULL};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (g_str_equal(method, "GetServerInformation")) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "kv-test", "kvshell", "1", "1.2"));
  } else if (g_str_equal(method, "CloseNotification")) {
    g_dbus_method_invocation_return_value(call, NULL);
  } else if (g_str_equal(method, "Notify")) {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    g_autofree const char **actions = NULL;
    g_autoptr(GVariant) hints = NULL;
    gint32 timeout;
    g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    guint32 id = replaces ? replaces : ++last_id;
    guchar urgency = 1;
    g_variant_lookup(hints, "urgency", "y", &urgency);
    g_autofree char *action_list = g_strjoinv(",", (char **)actions);
    printf("notify id=%u replaces=%u urgency=%u summary=[%s] body=[%s] icon=[%s] actions=[%s]\n", id, replaces,
           urgency, summary, body, icon, action_list);
    fflush(stdout);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  } else if (g_str_equal(method, "Invoke")) {
    guint32 id;
    const char *action;
    g_variant_get(params, "(u&s)", &id, &action);
    g_dbus_connection_emit_signal(bus, NULL, path, "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action), NULL);
    printf("invoked id=%u action=%s\n", id, action);
    fflush(stdout);
    g_dbus_method_invocation_return_value(call, NULL);
  }
}

static void on_bus(GDBusConnection *bus, const char *name, gpointer data) {
  (void)name;
  GDBusNodeInfo *info = data;
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  for (int i = 0; info->interfaces[i]; ++i) {
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[i], &vtable, NULL, NULL,
                                      NULL);
  }
}

static void on_name(GDBusConnection *bus, const char *name, gpointer data) {
  (void)bus;
  (void)data;
  printf("owner %s\n", name);
  fflush(stdout);
}

static void on_lost(GDBusConnection *bus, const char *name, gpointer data) {
  (void)bus;
  (void)data;
  fprintf(stderr, "cannot own %s\n", name);
  exit(1);
}

int main(void) {
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, info, NULL);
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_main_loop_run(loop);
  return 0;
}

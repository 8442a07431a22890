/* An accessibility bus service that never answers: owns org.a11y.Bus on the session bus and keeps
 * every GetAddress call waiting. Prints "ready" once the name is owned. */
#include <gio/gio.h>
#include <stdio.h>

static const char kXml[] =
    "<node><interface name='org.a11y.Bus'>"
    " <method name='GetAddress'><arg type='s' direction='out'/></method>"
    "</interface></node>";

static void onCall(GDBusConnection *connection, const char *sender, const char *path, const char *interface,
                   const char *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)parameters, (void)data;
  printf("held %s\n", method);
  fflush(stdout);
  g_object_ref(invocation); /* never returned */
}

static const GDBusInterfaceVTable kVtable = {onCall, NULL, NULL, {0}};

static void onAcquired(GDBusConnection *connection, const char *name, gpointer data) {
  (void)name;
  GDBusNodeInfo *info = data;
  g_dbus_connection_register_object(connection, "/org/a11y/bus", info->interfaces[0], &kVtable, NULL, NULL, NULL);
  printf("ready\n");
  fflush(stdout);
}

int main(void) {
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.a11y.Bus", G_BUS_NAME_OWNER_FLAGS_REPLACE, NULL, onAcquired, NULL, info,
                 NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}

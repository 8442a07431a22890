/* A notification server for tests: owns org.freedesktop.Notifications on the session bus,
 * writes one line per Notify call to standard output and emits ActionInvoked when asked through
 * its test method Invoke(id, action). It also owns org.gtk.Notifications, records each
 * AddNotification, and on Activate(id) activates that notification's default action the way a
 * desktop shell does: through the application's bus name, which may start the application. */
#include <gio/gio.h>
#include <stdio.h>

/* GDBus checks incoming calls against this description before on_call runs, so undeclared methods
   and wrong argument types never reach it. The signatures here must match the format strings used
   there. */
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
    "  <method name='Activate'><arg type='s' direction='in'/></method>"
    " </interface>"
    " <interface name='org.gtk.Notifications'>"
    "  <method name='AddNotification'>"
    "   <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "  </method>"
    "  <method name='RemoveNotification'><arg type='s' direction='in'/><arg type='s' direction='in'/></method>"
    " </interface>"
    "</node>";

/* The org.gtk.Notifications notifications by id: (app id, serialized notification). */
static GHashTable *gtk_notifications = NULL;

/* Takes ownership of the id copied by activate_gtk and frees it on return. This runs after the
   Activate call was already answered, so the printed line is the only report of whether the
   application accepted the action. */
static void on_activated(GObject *bus, GAsyncResult *result, gpointer data) {
  g_autofree char *id = data;
  g_autoptr(GError) error = NULL;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  printf("activated id=%s %s\n", id, reply ? "ok" : error->message);
  fflush(stdout);
}

/* The application's object path: its id with dots as slashes and dashes as underscores. */
static char *object_path_of(const char *app) {
  /* For example, "org.my-app.Main" becomes "/org/my_app/Main". The caller frees the result. */
  char *path = g_strconcat("/", app, NULL);
  for (char *c = path; *c; ++c) {
    if (*c == '.') *c = '/';
    if (*c == '-') *c = '_';
  }
  return path;
}

/* Looks up the stored notification, checks its default action and forwards it to the application
   without waiting. Each path answers the call once: with an error for an unknown id or an unusable
   action, otherwise with an empty reply as soon as the request is sent. */
static void activate_gtk(GDBusConnection *bus, const char *id, GDBusMethodInvocation *call) {
  /* The table does not exist until the first AddNotification, so an earlier Activate counts as an
     unknown id. */
  GVariant *entry = gtk_notifications ? g_hash_table_lookup(gtk_notifications, id) : NULL;
  if (!entry) {
    g_dbus_method_invocation_return_dbus_error(call, "org.kvshell.TestNotifications.Unknown", id);
    return;
  }
  const char *app;
  g_autoptr(GVariant) notification = NULL;
  /* app points into the table's entry and action below points into notification, so both
     containers must stay alive until the request has been built. */
  g_variant_get(entry, "(&s@a{sv})", &app, &notification);
  const char *action = NULL;
  g_autoptr(GVariant) target = NULL;
  g_variant_lookup(notification, "default-action", "&s", &action);
  target = g_variant_lookup_value(notification, "default-action-target", NULL);
  /* Only actions with the "app." prefix can be sent through ActivateAction, which wants the bare
     name: action + 4 turns "app.open" into "open". */
  if (!action || !g_str_has_prefix(action, "app.")) {
    g_dbus_method_invocation_return_dbus_error(call, "org.kvshell.TestNotifications.NoAction", id);
    return;
  }
  /* ActivateAction takes the optional target as an array of zero or one variants. Building
     g_variant_new's arguments consumes the builder, so it is initialised only after the error
     returns above. */
  GVariantBuilder targets;
  g_variant_builder_init(&targets, G_VARIANT_TYPE("av"));
  if (target) g_variant_builder_add(&targets, "v", target);
  g_autofree char *path = object_path_of(app);
  /* Auto-start allowed: the application need not be running. */
  g_dbus_connection_call(bus, app, path, "org.freedesktop.Application", "ActivateAction",
                         g_variant_new("(sava{sv})", action + 4, &targets, NULL), NULL, G_DBUS_CALL_FLAGS_NONE,
                         60000, NULL, on_activated, g_strdup(id));
  g_dbus_method_invocation_return_value(call, NULL);
}

/* Last id handed out by Notify; the first notification gets 1, since 0 in a request means that
   nothing is replaced. */
static guint32 last_id = 0;

/* Serves all three interfaces and picks the branch by method name alone, which works because no
   name occurs in two of them. Each branch must answer the call exactly once, or the sender waits
   until its timeout; Activate leaves that to activate_gtk. */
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
    /* The "^a&s" format allocates only the array and borrows the strings from params, so the array
       alone is freed. */
    g_autofree const char **actions = NULL;
    g_autoptr(GVariant) hints = NULL;
    gint32 timeout;
    g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    /* A replacement keeps its id and leaves the counter alone: with last_id at 3, replaces=0
       yields 4, while replaces=7 yields 7 and last_id stays 3. */
    guint32 id = replaces ? replaces : ++last_id;
    /* A failed lookup leaves the variable untouched, so 1 is printed when the hint is absent or
       not a byte. */
    guchar urgency = 1;
    g_variant_lookup(hints, "urgency", "y", &urgency);
    /* Keys and labels alternate in the list, so one action prints as "default,Open". */
    g_autofree char *action_list = g_strjoinv(",", (char **)actions);
    printf("notify id=%u replaces=%u urgency=%u summary=[%s] body=[%s] icon=[%s] actions=[%s]\n", id, replaces,
           urgency, summary, body, icon, action_list);
    fflush(stdout);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  } else if (g_str_equal(method, "AddNotification")) {
    const char *app, *id;
    g_autoptr(GVariant) notification = NULL;
    g_variant_get(params, "(&s&s@a{sv})", &app, &id, &notification);
    /* These values stand for entries that the notification lacks. */
    const char *title = "", *body = "", *priority = "normal", *action = "";
    g_variant_lookup(notification, "title", "&s", &title);
    g_variant_lookup(notification, "body", "&s", &body);
    g_variant_lookup(notification, "priority", "&s", &priority);
    g_variant_lookup(notification, "default-action", "&s", &action);
    if (!gtk_notifications) {
      gtk_notifications = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_variant_unref);
    }
    /* The id alone is the key, so adding the same id again replaces and releases the earlier
       entry. Sinking the floating variant gives the table its own reference, which keeps the entry
       valid after this call's params are gone. */
    g_hash_table_replace(gtk_notifications, g_strdup(id),
                         g_variant_ref_sink(g_variant_new("(s@a{sv})", app, notification)));
    printf("gtk-notify app=[%s] id=[%s] title=[%s] body=[%s] priority=[%s] default=[%s]\n", app, id, title, body,
           priority, action);
    fflush(stdout);
    g_dbus_method_invocation_return_value(call, NULL);
  } else if (g_str_equal(method, "RemoveNotification")) {
    g_dbus_method_invocation_return_value(call, NULL);
  } else if (g_str_equal(method, "Activate")) {
    const char *id;
    g_variant_get(params, "(&s)", &id);
    activate_gtk(bus, id, call);
  } else if (g_str_equal(method, "Invoke")) {
    guint32 id;
    const char *action;
    g_variant_get(params, "(u&s)", &id, &action);
    /* With no destination the signal is broadcast. The path is that of the incoming call, and the
       test interface shares its object with org.freedesktop.Notifications, so applications see the
       signal come from the expected object. */
    g_dbus_connection_emit_signal(bus, NULL, path, "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action), NULL);
    printf("invoked id=%u action=%s\n", id, action);
    fflush(stdout);
    g_dbus_method_invocation_return_value(call, NULL);
  }
}

/* GLib calls this once connected but before it requests the name, so the objects are in place when
   clients first see the owner. It exports the objects for both names. */
static void on_bus(GDBusConnection *bus, const char *name, gpointer data) {
  (void)name;
  GDBusNodeInfo *info = data;
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  for (int i = 0; info->interfaces[i]; ++i) {
    const gboolean gtk = g_str_equal(info->interfaces[i]->name, "org.gtk.Notifications");
    g_dbus_connection_register_object(bus, gtk ? "/org/gtk/Notifications" : "/org/freedesktop/Notifications",
                                      info->interfaces[i], &vtable, NULL, NULL, NULL);
  }
}

/* Runs once for each name acquired, so a test that needs both must wait for two "owner" lines. */
static void on_name(GDBusConnection *bus, const char *name, gpointer data) {
  (void)bus;
  (void)data;
  printf("owner %s\n", name);
  fflush(stdout);
}

/* Also called when the bus cannot be reached or another process already holds the name; exiting
   makes the test fail early. */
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
  /* No bus callback here: on_bus from the first request already registers the
     org.gtk.Notifications object on the shared session connection. */
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.gtk.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, NULL, on_name, on_lost,
                 NULL, NULL);
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_main_loop_run(loop);
  return 0;
}

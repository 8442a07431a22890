// The reference for the shell benchmark: one bare WebKitGTK web view that loads a page and answers
// its script messages through a handler with reply, with nothing of the shell around it.
// Usage: bare_webview <page address>; BARE_IGNORE_TLS_ERRORS=1 accepts any server certificate;
// BARE_TRUST_LOCALHOST=<PEM file> trusts that certificate for the host localhost only, as kvshell
// trusts its file server; BARE_BLANK_FIRST=<ms> loads "about:blank" first and asks for the page
// that many ms later, as kvshell does; BARE_MESSAGE_JSON=1 has the handler take each message as JSON text
// first, as a bridge that hands the whole message on must. The page's {action: "REPORT", text}
// messages are printed to stdout as "bench: <text>"; every other message gets a small reply. The
// first message prints "first message"; it and the other stages of the start are printed with their
// time.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool firstSeen = false;
bool messageAsJson = false;

// "HH:MM:SS.mmm stage <what>" on stdout, local time like kvshell's log lines, so the start-stage
// benchmark can set the reference's stages beside kvshell's.
void stage(const char* what) {
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  std::printf("%02d:%02d:%02d.%03d stage %s\n", g_date_time_get_hour(now), g_date_time_get_minute(now),
              g_date_time_get_second(now), g_date_time_get_microsecond(now) / 1000, what);
  std::fflush(stdout);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static constexpr const char* kEvents[] = {"load started", "load redirected", "load committed", "load finished"};
  if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) stage(kEvents[event]);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  if (!firstSeen) {
    firstSeen = true;
    stage("first message");
  }
  if (messageAsJson) {
    // The whole message as text, as a bridge receives it before it parses it in its own language.
    g_autofree char* json = jsc_value_to_json(message, 0);
    if (!json) g_error("a message without a JSON form");
  }
  // Read the action, as any real handler must before it can answer.
  g_autoptr(JSCValue) action = jsc_value_object_get_property(message, "action");
  g_autofree char* name = jsc_value_is_string(action) ? jsc_value_to_string(action) : nullptr;
  if (name && std::strcmp(name, "REPORT") == 0) {
    g_autoptr(JSCValue) text = jsc_value_object_get_property(message, "text");
    g_autofree char* line = jsc_value_to_string(text);
    std::printf("bench: %s\n", line);
    std::fflush(stdout);
  }
  g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(message), "bench");
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

void onActivate(GtkApplication* app, gpointer page) {
  stage("activated");
  GtkWidget* window = gtk_application_window_new(app);
  // The size kvshell opens with, so both draw the same surface.
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // For the floor of a page served over HTTPS by a local test server with its own certificate.
  if (g_getenv("BARE_IGNORE_TLS_ERRORS")) {
    webkit_network_session_set_tls_errors_policy(webkit_web_view_get_network_session(view),
                                                 WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  }
  if (const char* pem = g_getenv("BARE_TRUST_LOCALHOST")) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_file(pem, &error);
    if (!certificate) g_error("BARE_TRUST_LOCALHOST: %s", error->message);
    webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(view), certificate,
                                                          "localhost");
  }
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(onMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  stage("web view created");
  if (const char* later = g_getenv("BARE_BLANK_FIRST")) {
    // The page is asked for that many ms after the blank page, while the engine is still
    // starting its processes, as kvshell asks for its page.
    webkit_web_view_load_uri(view, "about:blank");
    struct Later {
      WebKitWebView* view;
      const char* page;
    };
    g_timeout_add_once(
        static_cast<guint>(g_ascii_strtoull(later, nullptr, 10)),
        +[](gpointer p) {
          std::unique_ptr<Later> l(static_cast<Later*>(p));
          webkit_web_view_load_uri(l->view, l->page);
        },
        new Later{view, static_cast<const char*>(page)});
  } else {
    webkit_web_view_load_uri(view, static_cast<const char*>(page));
  }
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s <page address>\n", argv[0]);
    return 2;
  }
  messageAsJson = g_getenv("BARE_MESSAGE_JSON") != nullptr;
  g_autoptr(GtkApplication) app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), argv[1]);
  char* args[] = {argv[0], nullptr};
  return g_application_run(G_APPLICATION(app), 1, args);
}

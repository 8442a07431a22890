// A GIO TLS backend that is the system's own backend in every respect but its default database:
// that one trusts the system's CAs and, after them, the CAs of the file named by KV_EXTRA_CA_FILE.
// The web engine's network process does every TLS handshake of every web view (documents, fetch,
// XHR, media, WebSocket) with the default database, so loading this module there (GIO_EXTRA_MODULES
// with GIO_USE_TLS=kv-extra-ca) makes the extra CAs hold from the first request.
#include <gio/gio.h>

#include "platform/gtk/tlsmodule/ExtraCaTlsNames.h"

namespace {

// The backend this one stands in for; every type it names is that backend's.
GTlsBackend* systemBackend = nullptr;

GTlsBackend* findSystemBackend() {
  GIOExtensionPoint* point = g_io_extension_point_lookup(G_TLS_BACKEND_EXTENSION_POINT_NAME);
  // Sorted by priority, highest first.
  for (GList* l = point ? g_io_extension_point_get_extensions(point) : nullptr; l; l = l->next) {
    auto* extension = static_cast<GIOExtension*>(l->data);
    if (g_str_equal(g_io_extension_get_name(extension), kv::gtk::kExtraCaTlsBackendName)) continue;
    GObject* backend = static_cast<GObject*>(g_object_new(g_io_extension_get_type(extension), nullptr));
    if (G_IS_TLS_BACKEND(backend) && g_tls_backend_supports_tls(G_TLS_BACKEND(backend))) return G_TLS_BACKEND(backend);
    g_object_unref(backend);
  }
  return nullptr;
}

// --- The database: the system's, then the extra CAs -------------------------------------------

struct KvTlsDatabase {
  GTlsDatabase parent;
  GTlsDatabase* system;
  GTlsDatabase* extra;
};
struct KvTlsDatabaseClass {
  GTlsDatabaseClass parent;
};

G_DEFINE_DYNAMIC_TYPE(KvTlsDatabase, kv_tls_database, G_TYPE_TLS_DATABASE)

KvTlsDatabase* asKv(GTlsDatabase* database) {
  return reinterpret_cast<KvTlsDatabase*>(database);
}

GTlsCertificateFlags verifyChain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                 GSocketConnectable* identity, GTlsInteraction* interaction,
                                 GTlsDatabaseVerifyFlags flags, GCancellable* cancellable, GError** error) {
  auto* self = asKv(database);
  const GTlsCertificateFlags system =
      g_tls_database_verify_chain(self->system, chain, purpose, identity, interaction, flags, cancellable, error);
  if (!(system & G_TLS_CERTIFICATE_UNKNOWN_CA) || (error && *error)) return system;
  // Unknown to the system: the extra CAs decide, with the same checks of time and name.
  GError* extraError = nullptr;
  const GTlsCertificateFlags extra =
      g_tls_database_verify_chain(self->extra, chain, purpose, identity, interaction, flags, cancellable, &extraError);
  if (extraError || (extra & G_TLS_CERTIFICATE_UNKNOWN_CA)) {
    g_clear_error(&extraError);
    return system;
  }
  return extra;
}

gchar* createHandle(GTlsDatabase* database, GTlsCertificate* certificate) {
  return g_tls_database_create_certificate_handle(asKv(database)->system, certificate);
}

GTlsCertificate* lookupForHandle(GTlsDatabase* database, const gchar* handle, GTlsInteraction* interaction,
                                 GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  return g_tls_database_lookup_certificate_for_handle(asKv(database)->system, handle, interaction, flags, cancellable,
                                                      error);
}

GTlsCertificate* lookupIssuer(GTlsDatabase* database, GTlsCertificate* certificate, GTlsInteraction* interaction,
                              GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  auto* self = asKv(database);
  GTlsCertificate* issuer =
      g_tls_database_lookup_certificate_issuer(self->system, certificate, interaction, flags, cancellable, error);
  if (issuer || (error && *error)) return issuer;
  return g_tls_database_lookup_certificate_issuer(self->extra, certificate, interaction, flags, cancellable, error);
}

GList* lookupIssuedBy(GTlsDatabase* database, GByteArray* issuer, GTlsInteraction* interaction,
                      GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  auto* self = asKv(database);
  GList* found =
      g_tls_database_lookup_certificates_issued_by(self->system, issuer, interaction, flags, cancellable, error);
  if (error && *error) return found;
  return g_list_concat(
      found, g_tls_database_lookup_certificates_issued_by(self->extra, issuer, interaction, flags, cancellable, error));
}

void kv_tls_database_finalize(GObject* object) {
  auto* self = reinterpret_cast<KvTlsDatabase*>(object);
  g_clear_object(&self->system);
  g_clear_object(&self->extra);
  G_OBJECT_CLASS(kv_tls_database_parent_class)->finalize(object);
}

void kv_tls_database_class_init(KvTlsDatabaseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kv_tls_database_finalize;
  auto* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = verifyChain;
  database->create_certificate_handle = createHandle;
  database->lookup_certificate_for_handle = lookupForHandle;
  database->lookup_certificate_issuer = lookupIssuer;
  database->lookup_certificates_issued_by = lookupIssuedBy;
}

void kv_tls_database_class_finalize(KvTlsDatabaseClass*) {}
void kv_tls_database_init(KvTlsDatabase*) {}

// The system's default database, with the extra CAs when their file can be read.
GTlsDatabase* makeDefaultDatabase() {
  // Straight from the system backend: GIO's getter holds a lock that our caller already holds.
  GTlsDatabase* system = G_TLS_BACKEND_GET_INTERFACE(systemBackend)->get_default_database(systemBackend);
  const char* file = g_getenv(kv::gtk::kExtraCaFileVariable);
  if (!system || !file || !*file) return system;
  GError* error = nullptr;
  auto* extra = static_cast<GTlsDatabase*>(
      g_initable_new(g_tls_backend_get_file_database_type(systemBackend), nullptr, &error, "anchors", file, nullptr));
  if (!extra) {
    // The shell reports an unreadable file itself; the system's CAs still hold.
    g_clear_error(&error);
    return system;
  }
  auto* self = static_cast<KvTlsDatabase*>(g_object_new(kv_tls_database_get_type(), nullptr));
  self->system = system;
  self->extra = extra;
  return G_TLS_DATABASE(self);
}

// --- The backend -------------------------------------------------------------------------------

struct KvTlsBackend {
  GObject parent;
};
struct KvTlsBackendClass {
  GObjectClass parent;
};

void kv_tls_backend_iface_init(GTlsBackendInterface* iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED(KvTlsBackend, kv_tls_backend, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(G_TYPE_TLS_BACKEND, kv_tls_backend_iface_init))

void kv_tls_backend_init(KvTlsBackend*) {
  if (!systemBackend) systemBackend = findSystemBackend();
}
void kv_tls_backend_class_init(KvTlsBackendClass*) {}
void kv_tls_backend_class_finalize(KvTlsBackendClass*) {}

gboolean supportsTls(GTlsBackend*) {
  return systemBackend != nullptr;
}
gboolean supportsDtls(GTlsBackend*) {
  return systemBackend && g_tls_backend_supports_dtls(systemBackend);
}

GTlsDatabase* defaultDatabase(GTlsBackend*) {
  // Made once, as every backend does; each caller gets a reference.
  static GTlsDatabase* database = nullptr;
  static GMutex lock;
  g_mutex_lock(&lock);
  if (!database && systemBackend) database = makeDefaultDatabase();
  GTlsDatabase* result = database ? G_TLS_DATABASE(g_object_ref(database)) : nullptr;
  g_mutex_unlock(&lock);
  return result;
}

#define KV_SYSTEM_TYPE(getter) +[]() -> GType { return systemBackend ? getter(systemBackend) : G_TYPE_INVALID; }

void kv_tls_backend_iface_init(GTlsBackendInterface* iface) {
  iface->supports_tls = supportsTls;
  iface->supports_dtls = supportsDtls;
  iface->get_default_database = defaultDatabase;
  iface->get_certificate_type = KV_SYSTEM_TYPE(g_tls_backend_get_certificate_type);
  iface->get_client_connection_type = KV_SYSTEM_TYPE(g_tls_backend_get_client_connection_type);
  iface->get_server_connection_type = KV_SYSTEM_TYPE(g_tls_backend_get_server_connection_type);
  iface->get_file_database_type = KV_SYSTEM_TYPE(g_tls_backend_get_file_database_type);
  iface->get_dtls_client_connection_type = KV_SYSTEM_TYPE(g_tls_backend_get_dtls_client_connection_type);
  iface->get_dtls_server_connection_type = KV_SYSTEM_TYPE(g_tls_backend_get_dtls_server_connection_type);
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
  kv_tls_database_register_type(G_TYPE_MODULE(module));
  kv_tls_backend_register_type(G_TYPE_MODULE(module));
  // Below the system backend's priority: chosen only where GIO_USE_TLS names it.
  g_io_extension_point_implement(G_TLS_BACKEND_EXTENSION_POINT_NAME, kv_tls_backend_get_type(),
                                 kv::gtk::kExtraCaTlsBackendName, -100);
}

G_MODULE_EXPORT void g_io_module_unload(GIOModule*) {}

G_MODULE_EXPORT char** g_io_module_query() {
  return g_strsplit(G_TLS_BACKEND_EXTENSION_POINT_NAME, "!", -1);
}
}

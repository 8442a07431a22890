/*
 * Lets web views accept server certificates that chain to extra CAs, by checking them with OpenSSL
 * and then allowing them in the WebKit session. A navigation to an https host is held while a
 * separate TLS connection fetches the certificate; the answer is recorded and the waiting
 * decisions are then used. Certificate failures reported by the engine go through the same check,
 * with a reload for the top frame. Signal connections share ownership of the host records, while a
 * running probe refers to them weakly, so a late answer after their release is dropped.
 */
#include "platform/gtk/ExtraCaTrust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <webkit/webkit.h>

#include "core/http/ExtraCertificates.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::gtk {

namespace {

constexpr Logger kLog{tags::AppShell};
constexpr int kProbeTimeoutSeconds = 10;
// Bounds the walk along the issuers: the server's certificate and at most 15 issuers are looked
// at.
constexpr std::size_t kMaxChain = 16;

// The DER bytes serve both for parsing with OpenSSL and as part of the key in `allowed_`. Empty
// when the certificate gives no bytes.
std::string derOf(GTlsCertificate* certificate) {
  g_autoptr(GByteArray) der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return {};
  return std::string(reinterpret_cast<const char*>(der->data), der->len);
}

struct UriParts {
  std::string scheme;
  std::string host;
  int port = -1;
};

std::optional<UriParts> partsOf(const char* uri) {
  if (!uri) return std::nullopt;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed || !g_uri_get_host(parsed)) return std::nullopt;
  g_autofree char* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
  g_autofree char* host = g_ascii_strdown(g_uri_get_host(parsed), -1);
  UriParts parts{scheme, host, g_uri_get_port(parsed)};
  if (parts.port < 0 && parts.scheme == "https") parts.port = 443;
  return parts;
}

}  // namespace

std::shared_ptr<const ExtraCaTrust> ExtraCaTrust::load(const std::optional<std::filesystem::path>& file) {
  auto certificates = ExtraCertificates::load(file);
  if (!certificates) return nullptr;
  auto trust = std::make_shared<ExtraCaTrust>();
  // Created before the load error is looked at: after a failed load the object exists with an
  // empty store, against which no chain verifies. A null result means instead that there is
  // nothing to watch for.
  trust->store_ = X509_STORE_new();
  if (certificates->loadError) {
    kLog.warn("The web views trust no extra CA: " + *certificates->loadError);
    return trust;
  }
  for (const auto& cert : certificates->certificates)
    X509_STORE_add_cert(trust->store_, static_cast<X509*>(cert.get()));
  // OpenSSL keeps errors in a queue per thread; entries left here could be mistaken for the
  // failure of a later, unrelated call.
  ERR_clear_error();
  return trust;
}

ExtraCaTrust::~ExtraCaTrust() {
  if (store_) X509_STORE_free(store_);
}

bool ExtraCaTrust::vouchesFor(GTlsCertificate* certificate, const std::string& host) const {
  if (!store_ || !certificate || host.empty()) return false;
  std::vector<X509*> chain;
  bool readable = true;
  for (GTlsCertificate* c = certificate; c && chain.size() < kMaxChain; c = g_tls_certificate_get_issuer(c)) {
    const std::string der = derOf(c);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves the pointer it is given past the parsed bytes, hence `p` rather than the
    // string's own pointer. One unreadable certificate in the chain refuses the whole chain.
    X509* x = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) {
      readable = false;
      break;
    }
    chain.push_back(x);
  }
  bool ok = false;
  if (readable && !chain.empty()) {
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // Starts at 1 because entry 0 is the certificate being verified. With a server certificate, an
    // intermediate and a root, the last two go in: they may help to build the path, but only the
    // store makes an end of it trusted.
    for (std::size_t i = 1; i < chain.size(); ++i) sk_X509_push(untrusted, chain[i]);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (ctx && X509_STORE_CTX_init(ctx, store_, chain[0], untrusted) == 1) {
      X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
      X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
      // IP addresses and DNS names are matched against different entries of a certificate, so each
      // needs its own call. If the expected name cannot be set, verification is not attempted, as
      // it would then pass without checking the host.
      const bool named = g_hostname_is_ip_address(host.c_str())
                             ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                             : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
      ok = named && X509_verify_cert(ctx) == 1;
    }
    // The context borrows the chain, so it goes first. Freeing the stack releases just the list;
    // the certificates are freed one by one below.
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
  }
  for (X509* x : chain) X509_free(x);
  ERR_clear_error();
  return ok;
}

// One fetch of a host's certificate, and the navigations waiting for it.
struct ExtraCaHosts::Probe {
  // Weak, since the owner's `probing_` map holds the probe: a strong reference would keep both
  // alive in a cycle.
  std::weak_ptr<ExtraCaHosts> owner;
  std::string key;
  std::string host;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GTlsCertificate> certificate;
  std::vector<GObjectPtr<WebKitPolicyDecision>> waiting;
};

namespace {

// The handshake stops at the certificate: the probe only needs to see it.
gboolean keepCertificate(GTlsConnection*, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data) {
  auto* slot = static_cast<GObjectPtr<GTlsCertificate>*>(data);
  // Takes a reference because the certificate must outlive the signal, and keeps the first one
  // seen if the signal comes again.
  if (!*slot) slot->reset(G_TLS_CERTIFICATE(g_object_ref(certificate)));
  return FALSE;
}

void onProbeEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection, gpointer data) {
  // At this event the TLS connection exists but its handshake has not run yet, so the handler is
  // in place before a certificate can be judged.
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
  g_signal_connect(connection, "accept-certificate", G_CALLBACK(keepCertificate), data);
}

}  // namespace

ExtraCaHosts::ExtraCaHosts(WebKitNetworkSession* session, std::shared_ptr<const ExtraCaTrust> trust)
    : session_(WEBKIT_NETWORK_SESSION(g_object_ref(session))), trust_(std::move(trust)) {}

ExtraCaHosts::~ExtraCaHosts() {
  for (auto& [key, probe] : probing_) g_cancellable_cancel(probe->cancellable.get());
}

bool ExtraCaHosts::allowIfVouched(GTlsCertificate* certificate, const std::string& host) {
  if (!trust_ || !certificate || !trust_->vouchesFor(certificate, host)) return false;
  // Inserted only after the check has passed, so a refused certificate leaves no record. A second
  // failure with the same host and certificate returns false here, which keeps the top-frame
  // reload from looping.
  if (!allowed_.insert(host + "\n" + derOf(certificate)).second) return false;
  webkit_network_session_allow_tls_certificate_for_host(session_.get(), certificate, host.c_str());
  kLog.info("Certificate of " + host + " trusted through the extra CA file");
  return true;
}

// Three cases for a key such as "example.org:443": already probed, so the navigation goes on at
// once; being probed, so it joins the waiting list; or new, so a probe starts. The reference taken
// on the decision keeps it usable after the signal handler returns.
bool ExtraCaHosts::holdForProbe(WebKitPolicyDecision* decision, const std::string& host, int port) {
  const std::string key = host + ":" + std::to_string(port);
  if (probed_.count(key)) return false;
  if (auto it = probing_.find(key); it != probing_.end()) {
    it->second->waiting.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    return true;
  }
  auto probe = std::make_shared<Probe>();
  probe->owner = weak_from_this();
  probe->key = key;
  probe->host = host;
  probe->waiting.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
  probing_[key] = probe;

  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, kProbeTimeoutSeconds);
  // A raw pointer into the probe: it stays valid through the connection attempt because the shared
  // pointer passed as callback data keeps the probe alive.
  g_signal_connect(client, "event", G_CALLBACK(onProbeEvent), &probe->certificate);
  g_autoptr(GSocketConnectable) address = g_network_address_new(host.c_str(), static_cast<guint16>(port));
  g_socket_client_connect_async(
      client, address, probe->cancellable.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Probe>> held(static_cast<std::shared_ptr<Probe>*>(data));
        auto& p = **held;
        g_autoptr(GError) error = nullptr;
        g_autoptr(GSocketConnection) connection =
            g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
        if (connection) g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        // Cancelling comes from the owner's destructor, so there is nobody left to report to.
        // Other failures, a timeout included, still go on to `probeDone`, or the held navigations
        // would wait forever.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        if (auto owner = p.owner.lock()) owner->probeDone(p.key, p.host, p.certificate.get());
      },
      new std::shared_ptr<Probe>(probe));
  return true;
}

void ExtraCaHosts::probeDone(const std::string& key, const std::string& host, GTlsCertificate* certificate) {
  auto it = probing_.find(key);
  if (it == probing_.end()) return;
  auto probe = it->second;
  // The key moves from `probing_` to `probed_` before any decision is used, so a navigation that
  // follows is not held again. This happens without a certificate too: a host gets one probe in
  // the lifetime of this object.
  probing_.erase(it);
  probed_.insert(key);
  // A certificate the system trusts never reaches the probe; one nobody vouches for fails in the
  // engine as before.
  if (certificate) allowIfVouched(certificate, host);
  auto waiting = std::move(probe->waiting);
  probe->waiting.clear();
  // Must come after the certificate has been allowed, so that the released loads already find the
  // exception in the session.
  for (auto& decision : waiting) webkit_policy_decision_use(decision.get());
}

namespace {

using Hosts = std::shared_ptr<ExtraCaHosts>;

ExtraCaHosts& hostsOf(gpointer data) {
  return **static_cast<Hosts*>(data);
}

gboolean onTopFrameTlsErrors(WebKitWebView* view, char* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                             gpointer data) {
  auto parts = partsOf(uri);
  // FALSE leaves the failure to the engine's own error handling; TRUE claims it, as the load is
  // started again.
  if (!parts || !hostsOf(data).allowIfVouched(certificate, parts->host)) return FALSE;
  webkit_web_view_load_uri(view, uri);
  return TRUE;
}

void onResourceTlsErrors(WebKitWebResource* resource, GTlsCertificate* certificate, GTlsCertificateFlags,
                         gpointer data) {
  // The result is not needed: a failed resource is not requested again from here.
  if (auto parts = partsOf(webkit_web_resource_get_uri(resource)))
    hostsOf(data).allowIfVouched(certificate, parts->host);
}

void onResourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  // The connection owns its own copy of the shared pointer, deleted by the destroy callback when
  // the connection goes.
  g_signal_connect_data(
      resource, "failed-with-tls-errors", G_CALLBACK(onResourceTlsErrors), new Hosts(*static_cast<Hosts*>(data)),
      +[](gpointer p, GClosure*) { delete static_cast<Hosts*>(p); }, GConnectFlags(0));
}

}  // namespace

void ExtraCaHosts::watch(WebKitWebView* view) {
  if (!trust_) return;
  // Each connection holds the hosts, so a probe's answer finds them while a view is left.
  auto connect = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(
        view, signal, callback, new Hosts(shared_from_this()),
        +[](gpointer p, GClosure*) { delete static_cast<Hosts*>(p); }, GConnectFlags(0));
  };
  connect("decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer data) -> gboolean {
            // TRUE tells the engine that the decision will be answered later. Other decision
            // types, such as responses, are left to the remaining handlers.
            return type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && hostsOf(data).holdNavigation(decision);
          }));
  connect("load-failed-with-tls-errors", G_CALLBACK(onTopFrameTlsErrors));
  connect("resource-load-started", G_CALLBACK(onResourceStarted));
}

bool ExtraCaHosts::holdNavigation(WebKitPolicyDecision* decision) {
  if (!trust_) return false;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto parts = partsOf(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // The file server's certificate is trusted for localhost already.
  if (!parts || parts->scheme != "https" || parts->host == "localhost") return false;
  // The port is set at this point, since `partsOf` fills in 443 for https.
  return holdForProbe(decision, parts->host, parts->port);
}

}  // namespace kv::gtk

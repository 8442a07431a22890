#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/GObjectPtr.h"

typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct x509_store_st X509_STORE;

namespace kv::gtk {

// The CAs of the `extraCaFile` setting. The engine trusts the system's CAs only; a server
// certificate that chains to one of these is allowed for its host, nothing wider.
class ExtraCaTrust {
 public:
  // Nothing when no file is set. A file that cannot be read is logged and vouches for nothing.
  static std::shared_ptr<const ExtraCaTrust> load(const std::optional<std::filesystem::path>& file);
  ~ExtraCaTrust();

  // Whether `certificate` (with the issuers it carries) chains to one of these CAs, is valid now,
  // is meant for a server and names `host` (a name or an IP address).
  bool vouchesFor(GTlsCertificate* certificate, const std::string& host) const;

 private:
  X509_STORE* store_ = nullptr;
};

// What the web views of one network session have learned about hosts whose certificates the
// extra CAs vouch for. UI thread only, and released there.
class ExtraCaHosts : public std::enable_shared_from_this<ExtraCaHosts> {
 public:
  ExtraCaHosts(WebKitNetworkSession* session, std::shared_ptr<const ExtraCaTrust> trust);
  ~ExtraCaHosts();
  ExtraCaHosts(const ExtraCaHosts&) = delete;
  ExtraCaHosts& operator=(const ExtraCaHosts&) = delete;

  // Allows `certificate` for `host` in the session when the extra CAs vouch for it. True only the
  // first time for that host and certificate, so a retry happens once.
  bool allowIfVouched(GTlsCertificate* certificate, const std::string& host);

  // Makes `view` honour the extra CAs:
  //  - a navigation (top frame or sub-frame) to an https host not met before waits until the
  //    host's certificate has been fetched and, when vouched for, allowed: documents load the
  //    first time;
  //  - a top-frame load that still fails on its certificate is allowed and retried once;
  //  - any other resource that fails on a vouched certificate allows it for later requests.
  // Connect it after the view's own decide-policy handlers: it takes over navigations it holds.
  void watch(WebKitWebView* view);

  // For a view whose own decide-policy handler takes every navigation (so the one `watch`
  // connects never runs): holds the navigation `decision`, once allowed, until its host's
  // certificate has been fetched, then uses it. False, leaving the decision alone, when there is
  // nothing to wait for.
  bool holdNavigation(WebKitPolicyDecision* decision);

 private:
  struct Probe;
  bool holdForProbe(WebKitPolicyDecision* decision, const std::string& host, int port);
  void probeDone(const std::string& key, const std::string& host, GTlsCertificate* certificate);

  GObjectPtr<WebKitNetworkSession> session_;
  std::shared_ptr<const ExtraCaTrust> trust_;
  std::set<std::string> allowed_;  // host + "\n" + certificate bytes
  std::set<std::string> probed_;   // "host:port"
  std::map<std::string, std::shared_ptr<Probe>> probing_;
};

}  // namespace kv::gtk

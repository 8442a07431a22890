/*
 * Reads extra CA certificates from a PEM file and merges them into a copy of the system's trust
 * store. load() never throws for a bad file but records the reason in loadError; store() does the
 * merging later, at first use.
 */
#include "core/http/ExtraCertificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>

#include "core/http/TrustStore.h"

namespace kv {

// Null means that no file was configured, unlike an object whose loadError is set.
std::shared_ptr<const ExtraCertificates> ExtraCertificates::load(const std::optional<std::filesystem::path>& file) {
  if (!file) return nullptr;
  auto out = std::make_shared<ExtraCertificates>();
  out->file = *file;
  FILE* f = std::fopen(file->c_str(), "rb");
  if (!f) {
    out->loadError = "cannot read the extra CA file " + file->string();
    return out;
  }
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    out->certificates.emplace_back(cert, [](void* p) { X509_free(static_cast<X509*>(p)); });
  }
  std::fclose(f);
  ERR_clear_error();  // the read loop ends with a "no start line" error
  if (out->certificates.empty()) out->loadError = "the extra CA file " + file->string() + " holds no PEM certificate";
  return out;
}

X509_STORE* ExtraCertificates::store() const {
  // call_once lets threads share one const object; a failed copy is not retried, so later calls
  // return null too.
  std::call_once(built_, [this] {
    store_.reset(TrustStore::copyOfSystem(), X509_STORE_free);
    if (!store_) return;
    // The store takes its own reference, so `certificates` keeps its ownership.
    for (const auto& cert : certificates) X509_STORE_add_cert(store_.get(), static_cast<X509*>(cert.get()));
    ERR_clear_error();  // a certificate the system already trusts is not a failure
  });
  return store_.get();
}

}  // namespace kv

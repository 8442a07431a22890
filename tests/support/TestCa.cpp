/*
 * Builds a short-lived certificate authority and a localhost server certificate in memory with
 * OpenSSL, then keeps them as PEM text and as files. The constructor drives the helpers in a fixed
 * order: key, unsigned certificate, extensions, signature, PEM output. Signing comes after the
 * extensions because the signature covers them. Failures caught by check are thrown as exceptions,
 * so a constructor that hits one leaves no TestCa object behind.
 */
#include "support/TestCa.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace kv::test {

namespace {

// The free function is a template argument, so the deleter needs no state and the OpenSSL objects
// are released when check throws, too.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr makeKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Parses value in OpenSSL's configuration syntax. The context names both certificates because some
// values are computed from them: "hash" digests the subject's public key, and "keyid:always" takes
// the issuer's key identifier.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  // X509_add_ext stores a copy, so the local extension still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate. With a null issuer it names itself as issuer, as a root does.
CertPtr makeCert(EVP_PKEY* key, const std::string& commonName, long serial, X509* issuer) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate allocation");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // A little in the past, so clock skew between test parts never makes it "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // 60 * 60 * 24 * 30 is 2,592,000 seconds, so the certificate expires 30 days from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  // The subject name must be complete by now, since a self-issued certificate copies its own.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  char* data = nullptr;
  // data points into memory the BIO owns, so the text is copied before bio goes out of scope.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // With no cipher and no passphrase, the key is written unencrypted.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  check(static_cast<bool>(out), "writing a PEM file");
}

}  // namespace

TestCa::TestCa(const std::filesystem::path& dir, const std::string& name) {
  auto caKey = makeKey();
  auto ca = makeCert(caKey.get(), name, 1, nullptr);
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server's authority key identifier is taken from this one, so it has to be added first.
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

  auto serverKey = makeKey();
  auto server = makeCert(serverKey.get(), "localhost", 2, ca.get());
  addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // Clients match a host name against DNS entries and a numeric address against IP entries, so
  // each form of URL needs its own.
  addExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server certificate signature");

  caCertPem_ = certPem(ca.get());
  serverCertPem_ = certPem(server.get());
  serverKeyPem_ = keyPem(serverKey.get());
  std::filesystem::create_directories(dir);
  caCertFile_ = dir / "ca.pem";
  serverCertFile_ = dir / "server.pem";
  serverKeyFile_ = dir / "server-key.pem";
  writeFile(caCertFile_, caCertPem_);
  writeFile(serverCertFile_, serverCertPem_);
  writeFile(serverKeyFile_, serverKeyPem_);
  // Replaces the file's mode with 0600.
  std::filesystem::permissions(serverKeyFile_,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace kv::test

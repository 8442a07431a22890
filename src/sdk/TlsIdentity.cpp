/*
 * Supplies the certificate and private key for localhost and computes the pin by which that
 * certificate's key can be recognised. Configured files take precedence and must be valid;
 * otherwise a stored pair is reused, or a new self-signed one is generated and written to the
 * folder. Whichever pair is read from disk passes checkIdentity before it is returned. OpenSSL
 * objects are held in owning pointers, and OpenSSL failures become Error with the library's reason
 * attached.
 */
#include "sdk/TlsIdentity.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/Errors.h"
#include "core/FileModes.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "storage/AtomicFile.h"

namespace kv::sdk {

namespace {

constexpr Logger kLog{tags::FileServer};
constexpr const char* kCertificateName = "localhost-certificate.pem";
constexpr const char* kKeyName = "localhost-key.pem";

// The free function is a template argument, so the deleter carries no state. It must return void,
// which BIO_free_all does and BIO_free does not.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Takes the earliest entry of OpenSSL's error queue for this thread, then empties the queue so
// that a later failure does not report a stale reason.
std::string opensslError(const std::string& what) {
  std::string text = what;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

// The data pointer refers to memory owned by the BIO, so the text is copied out while the BIO
// still lives.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The BIO reads from pem without copying it. Parsing stops after the first certificate, so in a
// chain file the leading one is what gets checked and pinned.
X509Ptr readCertificate(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) throw Error(opensslError("The TLS certificate is not a PEM certificate"));
  return cert;
}

PKey readKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw Error(opensslError("The TLS private key is not an unencrypted PEM private key"));
  return key;
}

// The certificate is passed as both issuer and subject, which fits a self-signed one. X509_add_ext
// stores a copy, so ext still frees its own object.
void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) throw Error(opensslError("Cannot add certificate extension"));
}

std::string readFile(const std::filesystem::path& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(std::string("Cannot read the ") + what + " " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The order of steps matters: the public key must be set before the key identifier is hashed from
// it, and signing comes last because the signature covers the fields and extensions set before it.
TlsIdentity generateLocalhostIdentity() {
  PKey key(EVP_RSA_gen(2048));
  if (!key) throw Error(opensslError("Cannot generate an RSA key"));
  X509Ptr cert(X509_new());
  if (!cert) throw Error(opensslError("Cannot create a certificate"));
  X509_set_version(cert.get(), X509_VERSION_3);

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) throw Error(opensslError("Cannot draw a serial number"));
  // Clearing the top bit (0xFF becomes 0x7F) keeps the serial within 16 octets; DER would
  // otherwise prepend a zero octet to keep it positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);

  // Valid from now on. The end set below is 36525 days away, or 3,155,760,000 seconds, beyond the
  // signed 32-bit maximum of 2,147,483,647.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  // 100 years; ASN1_TIME_adj takes whole days to stay clear of 32-bit seconds.
  ASN1_TIME_adj(X509_getm_notAfter(cert.get()), time(nullptr), 36525, 0);

  // The name belongs to the certificate and must not be freed here; using it as the issuer too
  // makes the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());

  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  // Clients match the host against these entries, so a connection by another name or address, such
  // as ::1, fails host verification despite the common name.
  addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  addExtension(cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw Error(opensslError("Cannot sign the certificate"));

  Bio certOut(BIO_new(BIO_s_mem()));
  Bio keyOut(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted, the form readKey expects; on disk it
  // relies on the owner-only file mode.
  if (PEM_write_bio_X509(certOut.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw Error(opensslError("Cannot encode the TLS identity"));
  }
  return {bioText(certOut.get()), bioText(keyOut.get())};
}

std::filesystem::path generatedCertificateFile(const std::filesystem::path& folder) {
  return folder / kCertificateName;
}

void checkIdentity(const TlsIdentity& identity) {
  auto cert = readCertificate(identity.certificatePem);
  auto key = readKey(identity.privateKeyPem);
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    // The failed comparison leaves an entry in OpenSSL's queue, which would otherwise turn up in a
    // later, unrelated message.
    ERR_clear_error();
    throw Error("The TLS private key does not match the certificate");
  }
}

TlsIdentity loadOrCreateIdentity(const std::optional<std::filesystem::path>& certificateFile,
                                 const std::optional<std::filesystem::path>& privateKeyFile,
                                 const std::filesystem::path& folder) {
  // Errors in configured files go to the caller; there is no fallback to a generated identity,
  // which would have a different pin.
  if (certificateFile || privateKeyFile) {
    if (!certificateFile || !privateKeyFile) {
      throw Error("Settings tlsCertificateFile and tlsPrivateKeyFile must be given together");
    }
    TlsIdentity id{readFile(*certificateFile, "TLS certificate"), readFile(*privateKeyFile, "TLS private key")};
    checkIdentity(id);
    return id;
  }

  const auto certPath = generatedCertificateFile(folder);
  const auto keyPath = folder / kKeyName;
  std::error_code ec;
  // A failing existence check counts as missing and leads to a new pair, as does finding just one
  // of the two files.
  if (std::filesystem::exists(certPath, ec) && std::filesystem::exists(keyPath, ec)) {
    try {
      TlsIdentity id{readFile(certPath, "TLS certificate"), readFile(keyPath, "TLS private key")};
      checkIdentity(id);
      // Installations of older versions left the certificate and the folder readable to others.
      ensurePrivateFolder(folder);
      ::chmod(keyPath.c_str(), kPrivateFileMode);
      ::chmod(certPath.c_str(), kPrivateFileMode);
      return id;
    } catch (const std::exception& e) {
      // Only this installation uses the generated identity, and the pin is derived at every
      // start, so a damaged pair is simply replaced.
      kLog.warn("Replacing the unusable generated TLS identity: " + errorText(e));
    }
  }
  try {
    ensurePrivateFolder(folder);
    auto id = generateLocalhostIdentity();
    // If the process stops between the two writes, the new key stands alone or beside an old
    // certificate. The next start sees a missing file or a mismatch and generates a new pair.
    writeFileAtomically(keyPath, id.privateKeyPem, FileAccess::ownerOnly);
    writeFileAtomically(certPath, id.certificatePem, FileAccess::ownerOnly);
    kLog.info("Generated the TLS identity in " + folder.string());
    return id;
  } catch (const std::filesystem::filesystem_error& e) {
    // Only file system errors are reworded to name the folder; other exceptions pass through
    // unchanged.
    throw Error("Cannot write the TLS identity to " + folder.string() + ": " + e.code().message());
  }
}

std::string spkiPinOfCertificate(const std::string& certificatePem) {
  auto cert = readCertificate(certificatePem);
  return spkiPinOf(cert.get());
}

// The pin is the Base64 text of the SHA-256 hash over the DER-encoded public key structure. It
// depends on the key alone, so a certificate reissued for the same key keeps its pin.
std::string spkiPinOf(X509* cert) {
  if (cert == nullptr) throw Error("No TLS certificate");
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the output buffer itself, which is why it is released with
  // OPENSSL_free.
  const int len = i2d_X509_PUBKEY(pub, &der);
  if (len <= 0) throw Error(opensslError("Cannot encode the public key"));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(len), digest);
  OPENSSL_free(der);
  // The 32-byte digest encodes to 44 characters plus a terminating NUL, so 45 of the 64 bytes are
  // used; n excludes the NUL.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

}  // namespace kv::sdk

#pragma once
#include <filesystem>
#include <optional>
#include <string>

struct x509_st;

namespace kv::sdk {

// The file server's certificate and private key, as PEM texts.
struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
};

// A new self-signed certificate for "localhost" (SAN DNS localhost and IP 127.0.0.1, CA, SHA-256
// with RSA, valid for 100 years) with its 2048-bit RSA key in unencrypted PKCS#8 form.
TlsIdentity generateLocalhostIdentity();

// The identity named by the settings `tlsCertificateFile`/`tlsPrivateKeyFile` when given (both
// or neither), else the one kept in `folder`, generated and stored there (key mode 0600) the first
// time or when the stored one cannot be used. Blocking; throws kv::Error with a clear text.
TlsIdentity loadOrCreateIdentity(const std::optional<std::filesystem::path>& certificateFile,
                                 const std::optional<std::filesystem::path>& privateKeyFile,
                                 const std::filesystem::path& folder);

// Where loadOrCreateIdentity keeps the generated certificate in `folder`.
std::filesystem::path generatedCertificateFile(const std::filesystem::path& folder);

// Throws kv::Error unless the PEM texts hold a certificate and the private key that matches it.
void checkIdentity(const TlsIdentity& identity);

// Base64 of the SHA-256 of the DER public key (SubjectPublicKeyInfo) of a PEM certificate.
std::string spkiPinOfCertificate(const std::string& certificatePem);
std::string spkiPinOf(x509_st* certificate);

}  // namespace kv::sdk

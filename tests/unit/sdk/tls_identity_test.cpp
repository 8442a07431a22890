#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>

#include "core/Errors.h"
#include "sdk/TlsIdentity.h"
#include "support/TempDir.h"

using namespace kv::sdk;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Key generation is slow: one identity for the whole suite.
const TlsIdentity& sharedIdentity() {
  static const TlsIdentity id = generateLocalhostIdentity();
  return id;
}

}  // namespace

TEST(TlsIdentity, GeneratedCertificateIsALocalhostCaForAHundredYears) {
  const auto& id = sharedIdentity();
  EXPECT_NE(id.privateKeyPem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  BIO* bio = BIO_new_mem_buf(id.certificatePem.data(), static_cast<int>(id.certificatePem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ca(cert), 1);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(cert)), 2048);
  int days = 0, secs = 0;
  ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
  EXPECT_GE(days, 36524);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_issuer_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "localhost");
  X509_free(cert);
  checkIdentity(id);
}

TEST(TlsIdentity, PinIsTheBase64Sha256OfThePublicKey) {
  kv::test::TempDir dir;
  const auto& id = sharedIdentity();
  const auto pin = spkiPinOfCertificate(id.certificatePem);
  EXPECT_EQ(pin.size(), 44u);
  std::ofstream(dir.path() / "c.pem") << id.certificatePem;
  const auto cmd = "openssl x509 -in " + (dir.path() / "c.pem").string() +
                   " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
                   "openssl base64 -A";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[128] = {};
  const auto n = std::fread(out, 1, sizeof out - 1, p);
  ::pclose(p);
  EXPECT_EQ(pin, std::string(out, n));
}

TEST(TlsIdentity, GeneratedOnceAndKeptWithAPrivateKeyFile) {
  kv::test::TempDir dir;
  const auto folder = dir.path() / "tls";
  const auto first = loadOrCreateIdentity(std::nullopt, std::nullopt, folder);
  const auto keyFile = folder / "localhost-key.pem";
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(slurp(keyFile), first.privateKeyPem);
  EXPECT_EQ(modeOf(folder / "localhost-certificate.pem"), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
  // An older installation left the folder and the certificate readable to others.
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "localhost-certificate.pem").c_str(), 0644);
  const auto again = loadOrCreateIdentity(std::nullopt, std::nullopt, folder);
  EXPECT_EQ(again.certificatePem, first.certificatePem);
  EXPECT_EQ(modeOf(folder / "localhost-certificate.pem"), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);

  // A damaged pair is replaced rather than served.
  std::ofstream(keyFile) << "garbage";
  const auto replaced = loadOrCreateIdentity(std::nullopt, std::nullopt, folder);
  EXPECT_NE(replaced.certificatePem, first.certificatePem);
  checkIdentity(replaced);
  EXPECT_EQ(modeOf(keyFile), 0600u);
}

TEST(TlsIdentity, SettingsFilesAreUsedAsGivenAndCheckedForAMatch) {
  kv::test::TempDir dir;
  const auto& id = sharedIdentity();
  const auto other = generateLocalhostIdentity();
  std::ofstream(dir.path() / "cert.pem") << id.certificatePem;
  std::ofstream(dir.path() / "key.pem") << id.privateKeyPem;
  std::ofstream(dir.path() / "other-key.pem") << other.privateKeyPem;
  const auto loaded = loadOrCreateIdentity(dir.path() / "cert.pem", dir.path() / "key.pem", dir.path() / "unused");
  EXPECT_EQ(loaded.certificatePem, id.certificatePem);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "unused"));
  EXPECT_THROW(loadOrCreateIdentity(dir.path() / "cert.pem", dir.path() / "other-key.pem", dir.path()), kv::Error);
  EXPECT_THROW(loadOrCreateIdentity(dir.path() / "cert.pem", std::nullopt, dir.path()), kv::Error);
  EXPECT_THROW(loadOrCreateIdentity(dir.path() / "missing.pem", dir.path() / "key.pem", dir.path()), kv::Error);
}

// The module is loaded as the web engine's processes load it: through the environment, before the
// process's first TLS use. Every case shares that one process-wide backend.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gtk/tlsmodule/ExtraCaTlsNames.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

namespace {

using kv::test::HttpsTestServer;
using kv::test::TempDir;
using kv::test::TestCa;

// The CAs belong to the whole suite because the backend is created once per process and keeps the
// environment it started with. Making new ones for each test would leave it trusting a CA no
// longer in use.
class ExtraCaTlsModule : public ::testing::Test {
 protected:
  // All three variables must be set before anything asks GIO for its TLS backend, since that
  // choice is made once. They give the folder of the module, the backend to pick from it and the
  // CA file to add.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    extra_ = new TestCa(dir_->path() / "extra", "KV Extra CA");
    stranger_ = new TestCa(dir_->path() / "stranger", "KV Stranger CA");
    setenv("GIO_EXTRA_MODULES", KV_TLSMODULE_DIR, 1);
    setenv("GIO_USE_TLS", kv::gtk::kExtraCaTlsBackendName, 1);
    setenv(kv::gtk::kExtraCaFileVariable, extra_->caCertFile().c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The folder goes last because both CAs keep their files in it.
    delete stranger_;
    delete extra_;
    delete dir_;
  }
  static TempDir* dir_;
  static TestCa* extra_;
  static TestCa* stranger_;
};
TempDir* ExtraCaTlsModule::dir_ = nullptr;
TestCa* ExtraCaTlsModule::extra_ = nullptr;
TestCa* ExtraCaTlsModule::stranger_ = nullptr;

TEST_F(ExtraCaTlsModule, ChainsToTheExtraCasVerifyWithTheSameChecksOfName) {
  GTlsBackend* backend = g_tls_backend_get_default();
  // GIO falls back to another backend when the named one cannot be loaded, so the type name is
  // checked first.
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(backend), "KvTlsBackend");
  // Asked twice, as every connection does: the second call once hung on the backend's own lock.
  g_autoptr(GTlsDatabase) database = g_tls_backend_get_default_database(backend);
  g_autoptr(GTlsDatabase) again = g_tls_backend_get_default_database(backend);
  ASSERT_NE(database, nullptr);
  // Both calls must return the same object; each one hands out its own reference, which the two
  // autoptrs release.
  EXPECT_EQ(database, again);

  // The first three cases check the same server certificate under different names, so a trusted CA
  // does not excuse a wrong name. The last has a right name and an unknown CA, and must report
  // only the CA.
  struct Case {
    const TestCa* ca;
    const char* host;
    GTlsCertificateFlags expected;
  } cases[] = {
      {extra_, "127.0.0.1", GTlsCertificateFlags(0)},
      {extra_, "localhost", GTlsCertificateFlags(0)},
      {extra_, "shop.example", G_TLS_CERTIFICATE_BAD_IDENTITY},
      {stranger_, "127.0.0.1", G_TLS_CERTIFICATE_UNKNOWN_CA},
  };
  for (const auto& c : cases) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_pem(c.ca->serverCertPem().c_str(), -1, &error);
    ASSERT_NE(certificate, nullptr) << error->message;
    g_autoptr(GSocketConnectable) identity = g_network_address_new(c.host, 443);
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    // A rejected certificate is no error here: the verdict is in the flags, and an error would
    // mean that the check itself could not run.
    EXPECT_EQ(error, nullptr);
    // Only these two flags are compared; others, such as one for an expired certificate, do not
    // affect the result.
    EXPECT_EQ(flags & (G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY), c.expected)
        << c.ca->caCertFile() << " for " << c.host;
  }
}

TEST_F(ExtraCaTlsModule, TheFirstConnectionToAServerOfTheExtraCasSucceeds) {
  HttpsTestServer server(*extra_);
  server.respond("/ping", {200, {}, "pong"});
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_autoptr(GError) error = nullptr;
  // The TLS handshake is part of connecting, so a connection that is not null means the
  // certificate was accepted.
  g_autoptr(GSocketConnection) connection =
      g_socket_client_connect_to_host(client, "127.0.0.1", server.port(), nullptr, &error);
  ASSERT_NE(connection, nullptr) << error->message;
  // "Connection: close" makes the server end the stream; without it the read below would wait for
  // the full 4096 bytes. The final zero byte of the array is not sent.
  const char request[] = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), request,
                                        sizeof request - 1, nullptr, nullptr, &error))
      << error->message;
  std::string answer(4096, '\0');
  gsize got = 0;
  // The result is not checked, because `got` holds the number of bytes read even on failure and
  // the search for "pong" decides.
  g_input_stream_read_all(g_io_stream_get_input_stream(G_IO_STREAM(connection)), answer.data(), answer.size(), &got,
                          nullptr, &error);
  answer.resize(got);
  EXPECT_NE(answer.find("pong"), std::string::npos) << answer;

  // A server of another CA is still refused.
  HttpsTestServer stranger(*stranger_);
  // The read may have set the error, and GLib expects an empty one for the next call.
  g_clear_error(&error);
  g_autoptr(GSocketConnection) refused =
      g_socket_client_connect_to_host(client, "127.0.0.1", stranger.port(), nullptr, &error);
  EXPECT_EQ(refused, nullptr);
  // The code must be the one for a bad certificate, so a connection that failed for another reason
  // does not pass as a refusal.
  EXPECT_TRUE(g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) << (error ? error->message : "");
}

}  // namespace

/*
 * Checks that a copy of the system's trust store starts with the same certificates and can grow
 * without changing the shared one.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <filesystem>

#include "core/http/TrustStore.h"

namespace {

int certificateCount(X509_STORE* store) {
  int n = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    // A store can also hold revocation lists, for which this call gives null. The objects still
    // belong to the store, so nothing is freed here.
    if (X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) ++n;
  }
  return n;
}

// A client's extra authorities go into its own copy; the shared store stays as the system has it.
TEST(TrustStore, ClientCopiesHoldTheSystemAuthoritiesAndLeaveTheSharedStoreAlone) {
  X509_STORE* system = kv::TrustStore::system();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(kv::TrustStore::system(), system);  // read once
  const int before = certificateCount(system);
  // A machine without this bundle may have an empty store.
  if (std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt")) {
    EXPECT_GT(before, 0);
  }

  X509_STORE* copy = kv::TrustStore::copyOfSystem();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(certificateCount(copy), before);

  X509* extra = X509_new();
  X509_NAME_add_entry_by_txt(X509_get_subject_name(extra), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("kv test"), -1, -1, 0);
  ASSERT_EQ(X509_STORE_add_cert(copy, extra), 1);
  EXPECT_EQ(certificateCount(copy), before + 1);
  EXPECT_EQ(certificateCount(system), before);
  // The store keeps its own reference, so ours is released separately. The copy is freed too, the
  // shared store is not.
  X509_free(extra);
  X509_STORE_free(copy);
}

}  // namespace

#include "core/http/TrustStore.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/post.hpp>
#include <mutex>
#include <string>

#include "core/Runtime.h"

namespace kv {
namespace {

struct SystemLocations {
  std::string file;
  std::string folder;
};

// Where this curl looks by itself, so the shared store trusts exactly what curl would.
SystemLocations curlDefaults() {
  SystemLocations out;
  CURL* probe = curl_easy_init();
  if (!probe) return out;
  char* file = nullptr;
  char* folder = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file) out.file = file;
  if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder) == CURLE_OK && folder) out.folder = folder;
  curl_easy_cleanup(probe);
  return out;
}

const SystemLocations& locations() {
  static const SystemLocations l = curlDefaults();
  return l;
}

void addFolderLookup(X509_STORE* store) {
  if (!locations().folder.empty()) X509_STORE_load_path(store, locations().folder.c_str());
}

std::once_flag loaded;
X509_STORE* systemStore = nullptr;

void load() {
  X509_STORE* store = X509_STORE_new();
  if (!store) return;
  if (!locations().file.empty()) X509_STORE_load_file(store, locations().file.c_str());
  addFolderLookup(store);
  ERR_clear_error();  // a missing bundle or folder leaves the store as it is
  systemStore = store;
}

}  // namespace

void TrustStore::preload() {
  static std::once_flag started;
  std::call_once(started, [] { boost::asio::post(Runtime::instance().workers(), [] { system(); }); });
}

X509_STORE* TrustStore::system() {
  std::call_once(loaded, load);
  return systemStore;
}

X509_STORE* TrustStore::copyOfSystem() {
  X509_STORE* copy = X509_STORE_new();
  if (!copy) return nullptr;
  if (X509_STORE* source = system()) {
    // The folder lookup may add to the source while a connection is verified elsewhere.
    X509_STORE_lock(source);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(source);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) X509_STORE_add_cert(copy, cert);
    }
    X509_STORE_unlock(source);
  }
  addFolderLookup(copy);
  ERR_clear_error();
  return copy;
}

}  // namespace kv

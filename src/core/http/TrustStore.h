#pragma once

#include <openssl/types.h>

namespace kv {

// The system's certificate authorities, read once per process and shared by every HTTP client:
// reading the system bundle takes tens of milliseconds, which each client would otherwise spend
// on the core loop when it first connects.
class TrustStore {
 public:
  // Starts reading on a worker thread, so the first connection finds the store ready.
  static void preload();
  // The system's store, read now if no preload has finished it. Never changed once read.
  static X509_STORE* system();
  // A new store (the caller owns it) with the system's authorities, ready for more.
  static X509_STORE* copyOfSystem();
};

}  // namespace kv

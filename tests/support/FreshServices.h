#pragma once

#include <type_traits>

#include "logging/LogSink.h"

namespace kv::test {

// Gives a test fresh service singletons and leaves none behind: each listed service (a class with
// a static resetForTests()) is reset when the test starts and again, in reverse order, when it
// ends. Log lines go to `log` meanwhile.
template <class... Services>
class FreshServices {
 public:
  FreshServices() {
    setLogSink(&log);
    (Services::resetForTests(), ...);
  }
  ~FreshServices() {
    setLogSink(nullptr);
    resetInReverse<Services...>();
  }
  FreshServices(const FreshServices&) = delete;
  FreshServices& operator=(const FreshServices&) = delete;

  MemoryLogSink log;

 private:
  template <class First = void, class... Rest>
  static void resetInReverse() {
    if constexpr (!std::is_void_v<First>) {
      resetInReverse<Rest...>();
      First::resetForTests();
    }
  }
};

}  // namespace kv::test

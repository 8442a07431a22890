/*
 * Holds one process-wide flag, created false on first use.
 */
#include "shell/ServicesReady.h"

namespace kv {

Observable<bool>& servicesReady() {
  static Observable<bool> flag(false);
  return flag;
}

}  // namespace kv

#pragma once
#include "core/Observable.h"

namespace kv {

// True once local storage is initialised; never turns false again.
Observable<bool>& servicesReady();

}  // namespace kv

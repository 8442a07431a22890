#pragma once
#include <webkit/webkit.h>

namespace kv::gtk {

// Whether the SDK view grants `request`. The engine does not say which frame asks, so a kind is
// granted only where the engine itself keeps frames of other sites from asking (the permissions
// policy of the page); the rest would hand a foreign frame what the SDK page may have.
bool grantedInSdkView(WebKitPermissionRequest* request);

}  // namespace kv::gtk

#include "platform/gtk/PermissionPolicy.h"

namespace kv::gtk {

bool grantedInSdkView(WebKitPermissionRequest* request) {
  // The engine asks for these only for the top document's origin and frames it delegated them to
  // with `allow` (a frame of another site asking for any of them never reaches the view). It
  // asks for a clipboard read from any frame, and without saying which: refused, like every kind
  // added later until it is known who may ask for it.
  return WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) || WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
         WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) || WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request) ||
         WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
}

}  // namespace kv::gtk

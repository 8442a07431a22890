/*
 * Keeps one process-wide table of port pointers and hands out references from it. The accessors
 * look their pointer up through require on each call, so a port has to be installed before its
 * first use and must outlive its users: the table owns nothing.
 */
#include "platform/Ports.h"

#include "core/Errors.h"

namespace kv::platform {

Ports& ports() {
  // Built on the first call.
  static Ports p;
  return p;
}

namespace {
template <class T>
T& require(T* port, const char* name) {
  if (!port) throw StateError(std::string("No ") + name + " port installed");
  return *port;
}
}  // namespace

Paths& paths() {
  return require(ports().paths, "Paths");
}
System& system() {
  return require(ports().system, "System");
}
Ui& ui() {
  return require(ports().ui, "Ui");
}
UrlLauncher& urlLauncher() {
  return require(ports().urlLauncher, "UrlLauncher");
}
PaymentPages& paymentPages() {
  return require(ports().paymentPages, "PaymentPages");
}
SaveDialog& saveDialog() {
  return require(ports().saveDialog, "SaveDialog");
}
Processes& processes() {
  return require(ports().processes, "Processes");
}
Notifications& notifications() {
  return require(ports().notifications, "Notifications");
}
PushService& pushService() {
  return require(ports().pushService, "PushService");
}

}  // namespace kv::platform

#pragma once
#include <set>
#include <string>

#include "platform/UrlLauncher.h"
#include "platform/gtk/GObjectPtr.h"

typedef struct _GCancellable GCancellable;

namespace kv::gtk {

// Opens addresses with the desktop's default handler of their scheme (through the desktop
// portal where one runs). Every mode ends there; the in-app modes accept only http and https.
class GioUrlLauncher : public platform::UrlLauncher {
 public:
  GioUrlLauncher();
  // Cancels the launches still in flight.
  ~GioUrlLauncher() override;
  boost::asio::awaitable<bool> launch(std::string url, platform::LaunchMode mode) override;
  bool servesFiles(std::string_view scheme) const override;

 private:
  GObjectPtr<GCancellable> cancellable_;
  // The schemes of the VFS (with gvfs: smb, sftp, trash, ...), read once at construction.
  std::set<std::string, std::less<>> vfsSchemes_;
};

}  // namespace kv::gtk

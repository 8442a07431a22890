#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/WebView.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GError GError;

namespace kv::gtk {

// A view's link to the web process extension: the context that loads it, the routing of its
// messages and what the view knows of its main-frame guard. UI thread only, but for the handler
// maps, which belong to the core loop.

// What a view knows of the guard of its web processes.
class MainFrameGuard {
 public:
  MainFrameGuard() = default;
  explicit MainFrameGuard(const std::vector<std::string>& markers);
  const std::vector<std::string>& markers() const { return markers_; }  // lower-cased
  // Whether a cancelled load of `address` was the guard's doing.
  bool guards(const std::string& address) const;
  // False when `address` was reported already since the last commit: the guard's message and
  // the cancellation both tell of the same navigation.
  bool firstReport(const std::string& address);
  void committed() { lastReported_.clear(); }

 private:
  std::vector<std::string> markers_;
  std::string lastReported_;
};

// A script that runs at document start in the top frame of one page only: the view is known by
// its page id, so windows its pages open (which share its web process) never run it. The page id
// is set once the view exists, before its first load.
struct TopFrameScript {
  std::string source;
  std::uint64_t pageId = 0;
};

// A web context (owned by the caller) whose web processes load the extension with `guard`'s
// markers and `script`, if any; given again to every new web process, so a process swap keeps
// them; its web processes are held to the memory limit below. With `corsFreeForShellOnly`, requests that the view's
// CORS allow-list frees are sent only for documents of the origin the shell itself loaded in the main frame.
WebKitWebContext* newGuardedContext(const MainFrameGuard& guard, bool corsFreeForShellOnly,
                                    std::shared_ptr<const TopFrameScript> script = {});

// The memory a web process may use before the engine ends it, in MB: half the machine's memory,
// at most 2 GB.
unsigned webProcessMemoryLimitMb();

// The engine's reason for a web process ending (a WebKitWebProcessTerminationReason).
platform::WebProcessEnd webProcessEnd(int reason);

// A navigation that was cancelled or replaced is no failure of the page.
bool isCancellation(const GError* error);

// Adds `source` to run at document start, in the top frame or in every frame.
void addDocumentStartScript(WebKitUserContentManager* content, const std::string& source, bool allFrames);

using ScriptHandlers = std::map<std::string, platform::ScriptHandler>;

// Routes a message of the extension that reached `view`: a call goes to the handler of its name
// among those `handlers` gives on the core loop (any other name is refused) and is answered.
// False for a message of no such kind.
bool routeExtensionMessage(WebKitWebView* view, WebKitUserMessage* message, std::function<ScriptHandlers&()> handlers);

// Main-frame navigations of `view`'s pages that the guard cancelled go to `intercepted`, on the UI
// thread, with their address; the view's context must come from newGuardedContext. Ends with the
// view.
void onIntercepted(WebKitWebView* view, std::function<void(const std::string&)> intercepted);

}  // namespace kv::gtk

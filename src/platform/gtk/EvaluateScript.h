#pragma once
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

namespace kv::gtk {

// Posts a completion to the core loop when its last reference goes, so that it runs on every
// path: the script ran, failed, or the view went away before it could run.
class EvaluationEnd {
 public:
  explicit EvaluationEnd(std::function<void()> done) : done_(std::move(done)) {}
  ~EvaluationEnd();
  EvaluationEnd(const EvaluationEnd&) = delete;
  EvaluationEnd& operator=(const EvaluationEnd&) = delete;

 private:
  std::function<void()> done_;
};

// Runs `script` in the view's main frame (UI thread); `end` is released when it has ended, at
// once when `cancellable` (the view's) is cancelled.
void evaluateScript(WebKitWebView* view, const std::string& script, std::shared_ptr<EvaluationEnd> end,
                    GCancellable* cancellable);

}  // namespace kv::gtk

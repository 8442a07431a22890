/*
 * Runs a script in a web view and signals its end through reference counting: the last release of
 * the shared end object posts the completion to the core loop.
 */
#include "platform/gtk/EvaluateScript.h"

#include "core/Runtime.h"

namespace kv::gtk {

EvaluationEnd::~EvaluationEnd() {
  if (done_) Runtime::instance().postToCore(std::move(done_));
}

void evaluateScript(WebKitWebView* view, const std::string& script, std::shared_ptr<EvaluationEnd> end,
                    GCancellable* cancellable) {
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap-held reference, so it is dropped on return whatever the result was.
        std::unique_ptr<std::shared_ptr<EvaluationEnd>> finished(static_cast<std::shared_ptr<EvaluationEnd>*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
      },
      new std::shared_ptr<EvaluationEnd>(std::move(end)));
}

}  // namespace kv::gtk

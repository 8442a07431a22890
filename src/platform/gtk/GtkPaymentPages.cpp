/*
 * Stacks payment pages as overlay layers in the one window and connects web views to them. Public
 * calls post their work to the UI thread, where the maps and the order are used, and results
 * return through the core loop. Since a page can be popped while work for it is queued, each
 * posted task looks it up again by id. The last entry of order_ decides which layer takes input,
 * whose title is shown and whose leave action a back key runs.
 */
#include "platform/gtk/GtkPaymentPages.h"

#include <gtk/gtk.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/Errors.h"
#include "core/Runtime.h"
#include "platform/gtk/GtkUi.h"
#include "platform/gtk/GtkWebEngine.h"
#include "platform/gtk/LeaveDialog.h"
#include "platform/gtk/PaymentPageView.h"
#include "platform/gtk/PaymentWebView.h"

namespace kv::gtk {

GtkPaymentPages::GtkPaymentPages(GtkUi& ui) : ui_(ui) {}

GtkPaymentPages::~GtkPaymentPages() = default;

PaymentPageView* GtkPaymentPages::find(platform::PaymentPageId page) {
  auto it = pages_.find(page);
  return it == pages_.end() ? nullptr : it->second.get();
}

// With no page open the root screen counts as the top layer, so push and pop treat it like any
// page.
GtkWidget* GtkPaymentPages::topLayer() {
  if (order_.empty()) return ui_.rootContainer();
  return find(order_.back())->widget();
}

// An inactive layer stays visible; it only stops taking pointer input and focus.
void GtkPaymentPages::setLayerActive(GtkWidget* layer, bool active) {
  if (!layer) return;
  gtk_widget_set_can_target(layer, active);
  gtk_widget_set_can_focus(layer, active);
}

void GtkPaymentPages::showTopTitle() {
  ui_.showPageTitle(order_.empty() ? nullptr : &titles_[order_.back()]);
}

// Only runs the page's leave action; the page stays until pop is called for it.
void GtkPaymentPages::leaveTop() {
  if (order_.empty()) return;
  if (auto* page = find(order_.back()); page && page->actions().leave) page->actions().leave();
}

// Runs once, from the first push that finds a page layer. The layer must already be inside a
// window, because the key controller goes on its root.
void GtkPaymentPages::installBackKeys() {
  if (backKeysInstalled_) return;
  backKeysInstalled_ = true;
  GtkWidget* layer = ui_.pageLayer();
  GtkEventController* keys = gtk_event_controller_key_new();
  // In the capture phase the window sees the key before the focused widget, such as a web view,
  // can use it up.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(
      keys, "key-pressed",
      G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType mods, gpointer self) -> gboolean {
        auto* pages = static_cast<GtkPaymentPages*>(self);
        // Drops lock states from the comparison: Escape with Num Lock on still gives m == 0.
        const auto m = mods & gtk_accelerator_get_default_mod_mask();
        const bool back = (keyval == GDK_KEY_Escape && m == 0) ||
                          (m == GDK_ALT_MASK && (keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left));
        // With no page open the key travels on to the root screen.
        if (!back || pages->order_.empty()) return FALSE;
        pages->leaveTop();
        return TRUE;
      }),
      this);
  // On the window, so Escape arrives even when nothing inside has the focus.
  gtk_widget_add_controller(GTK_WIDGET(gtk_widget_get_root(layer)), keys);
  GtkGesture* mouseBack = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(mouseBack), 8);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(mouseBack), GTK_PHASE_CAPTURE);
  g_signal_connect(mouseBack, "pressed", G_CALLBACK(+[](GtkGestureClick* g, int, double, double, gpointer self) {
                     auto* pages = static_cast<GtkPaymentPages*>(self);
                     if (pages->order_.empty()) return;
                     // Claiming the press keeps the widgets underneath from handling it as well.
                     gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_CLAIMED);
                     pages->leaveTop();
                   }),
                   this);
  gtk_widget_add_controller(layer, GTK_EVENT_CONTROLLER(mouseBack));
}

// The id is returned before the layer exists. If there is no page layer the id stays unknown, and
// later calls for it find no page.
platform::PaymentPageId GtkPaymentPages::push(platform::PaymentPageState state, platform::PaymentPageActions actions) {
  const auto id = ++nextId_;
  Runtime::instance().postToUi([this, id, state = std::move(state), actions = std::move(actions)]() mutable {
    GtkWidget* layer = ui_.pageLayer();
    if (!layer) return;
    installBackKeys();
    // Must come before order_ grows, while topLayer still names the layer about to be covered: the
    // root for the first page, page 1 for the second.
    setLayerActive(topLayer(), false);
    auto view = std::make_unique<PaymentPageView>(state, std::move(actions));
    gtk_overlay_add_overlay(GTK_OVERLAY(layer), view->widget());
    gtk_widget_grab_focus(view->widget());
    pages_[id] = std::move(view);
    order_.push_back(id);
    titles_[id] = state.title;
    showTopTitle();
  });
  return id;
}

void GtkPaymentPages::render(platform::PaymentPageId page, platform::PaymentPageState state) {
  Runtime::instance().postToUi([this, page, state = std::move(state)] {
    if (auto* view = find(page)) {
      view->render(state);
      // A covered page may be rendered too; its title is stored, but the window keeps that of the
      // top page.
      titles_[page] = state.title;
      showTopTitle();
    }
  });
}

void GtkPaymentPages::pop(platform::PaymentPageId page) {
  Runtime::instance().postToUi([this, page] {
    auto it = pages_.find(page);
    if (it == pages_.end()) return;
    // Read before the page leaves order_, which holds at least this page here.
    const bool wasTop = order_.back() == page;
    // The widget is taken out of the overlay while its view still exists, as the erase destroys
    // the view.
    gtk_overlay_remove_overlay(GTK_OVERLAY(ui_.pageLayer()), it->second->widget());
    pages_.erase(it);
    titles_.erase(page);
    std::erase(order_, page);
    showTopTitle();
    // With pages 1, 2, 3, popping 2 leaves 3 active and changes no focus; popping 3 then gives
    // input back to 1.
    if (wasTop) {
      GtkWidget* top = topLayer();
      setLayerActive(top, true);
      gtk_widget_grab_focus(top);
    }
  });
}

boost::asio::awaitable<bool> GtkPaymentPages::confirmLeave(platform::PaymentPageId page) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [this, page](auto handler) {
        // The completion handler can only be moved, while the answer function is copied, so the
        // copies share it. It may be called once only.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto answer = [h](bool leave) { Runtime::instance().postToCore([h, leave] { (*h)(leave); }); };
        Runtime::instance().postToUi([this, page, answer] {
          auto* view = find(page);
          // A page already gone answers false, so the waiting coroutine still resumes.
          if (!view) {
            answer(false);
            return;
          }
          showLeaveDialog(view->widget(), view->cancellable(), answer);
        });
      },
      asio::use_awaitable);
}

void GtkPaymentPages::createWebView(platform::PaymentPageId page, std::shared_ptr<platform::Environment> environment,
                                    platform::PaymentWebViewSettings settings, std::string url,
                                    platform::PaymentWebViewCallbacks callbacks) {
  // Checked on the calling thread, so a foreign environment throws to the caller. The raw pointer
  // stays valid because the posted task owns the shared one.
  auto* env = dynamic_cast<GtkEnvironment*>(environment.get());
  if (!env) throw Error("The payment web view needs an environment of this front end");
  auto core = std::make_shared<PaymentViewCore>();
  core->callbacks = std::move(callbacks);
  Runtime::instance().postToUi([this, page, env, environment = std::move(environment), settings = std::move(settings),
                                url = std::move(url), core]() mutable {
    auto* view = find(page);
    // If the page was popped meanwhile, no web view is made and created is not called.
    if (!view) return;
    auto native = createPaymentWebView(*env, std::move(environment), settings, url, core);
    view->setWebView(GTK_WIDGET(native->view));
    if (order_.back() == page) gtk_widget_grab_focus(GTK_WIDGET(native->view));
    auto controller = paymentViewController(native);
    // The controller is handed over on the core loop; the captured core keeps the callbacks alive
    // until then.
    Runtime::instance().postToCore([core, controller] {
      if (core->callbacks.created) core->callbacks.created(controller);
    });
  });
}

void GtkPaymentPages::adoptWindow(platform::PaymentPageId page, std::shared_ptr<platform::NewWindow> window,
                                  platform::PaymentWebViewCallbacks callbacks) {
  auto gtkWindow = std::dynamic_pointer_cast<GtkNewWindow>(window);
  if (!gtkWindow) throw Error("The window was not opened by this front end");
  auto native = gtkWindow->native();
  // Events the window reports from now on find the callbacks: they are queued behind this turn.
  native->core->callbacks = std::move(callbacks);
  Runtime::instance().postToUi([this, page, native] {
    auto* view = find(page);
    // The page or the window's view may have gone before this turn. The native view is then
    // destroyed, since no page will show it.
    if (!view || !native->view) {
      destroyPaymentView(*native);
      return;
    }
    view->setWebView(GTK_WIDGET(native->view));
    if (order_.back() == page) gtk_widget_grab_focus(GTK_WIDGET(native->view));
    auto controller = paymentViewController(native);
    Runtime::instance().postToCore([core = native->core, controller] {
      if (core->callbacks.created) core->callbacks.created(controller);
    });
  });
}

void GtkPaymentPages::discardWindow(std::shared_ptr<platform::NewWindow> window) {
  auto gtkWindow = std::dynamic_pointer_cast<GtkNewWindow>(window);
  // A foreign window is ignored here, whereas adoptWindow throws for it.
  if (!gtkWindow) return;
  auto native = gtkWindow->native();
  // Emptied before the destruction is posted, so what the view still reports finds no callbacks.
  native->core->callbacks = {};
  Runtime::instance().postToUi([native] { destroyPaymentView(*native); });
}

}  // namespace kv::gtk

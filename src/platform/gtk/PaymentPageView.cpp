/*
 * Builds the widget tree of a payment page once and afterwards only updates it from a state. The
 * constructor adds the app bar, the progress bar and a body whose web slot lies beneath a loading
 * cover and an error layer; render then switches these layers on and off. The web view comes later
 * through setWebView. Clicks go out through the stored actions, and the destructor cancels the
 * shared cancellable and takes the web view out of the tree.
 */
#include "platform/gtk/PaymentPageView.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include "platform/gtk/AccessibleNames.h"

namespace kv::gtk {

namespace {

// The kv-pay-cover background is opaque, so the loading and error layers that carry it hide the
// web view below them.
constexpr const char* kCss = R"(
.kv-pay-page { background-color: @window_bg_color; }
.kv-pay-cover { background-color: @window_bg_color; }
.kv-pay-progress trough, .kv-pay-progress progress { min-height: 3px; }
.kv-pay-muted { font-size: 12px; opacity: 0.7; }
.kv-pay-title { font-weight: 600; }
)";

// The rules belong to the display and not to one page, so the first page installs them for all
// later ones. The flag is a plain bool, which relies on calls coming from the UI thread alone.
void installCss() {
  static bool done = false;
  if (done) return;
  done = true;
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1);
  // The display keeps its own reference to the provider, so the local one may go at the end of the
  // scope. One step above application priority, these rules win over those of ordinary application
  // providers.
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// An icon alone has no text to read out, so the tooltip also serves as the accessible name.
GtkWidget* iconButton(const char* icon, const char* tooltip) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(b, tooltip);
  nameForAssistiveTech(b, tooltip);
  gtk_widget_add_css_class(b, "flat");
  return b;
}

GtkWidget* centredColumn() {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(column, 24);
  gtk_widget_set_margin_end(column, 24);
  return column;
}

// Wraps at about 50 characters; a null cssClass leaves the label in its default style.
GtkWidget* wrappedLabel(const char* text, const char* cssClass) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
  if (cssClass) gtk_widget_add_css_class(label, cssClass);
  return label;
}

}  // namespace

// The order matters: both builders append to root_, so the bar ends up above the body, and render
// uses the widget pointers that they set.
PaymentPageView::PaymentPageView(const platform::PaymentPageState& state, platform::PaymentPageActions actions)
    : actions_(std::move(actions)), cancellable_(g_cancellable_new()) {
  installCss();
  // A new widget starts with a floating reference; sinking it gives root_ a real one, so the tree
  // lives on even while it has no parent.
  root_.reset(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))));
  gtk_widget_add_css_class(root_.get(), "kv-pay-page");
  gtk_widget_set_hexpand(root_.get(), TRUE);
  gtk_widget_set_vexpand(root_.get(), TRUE);
  buildAppBar(state);
  buildBody(state);
  quietLayoutWidgets(root_.get());

  render(state);
}

// Cancelling runs the connected handlers before it returns, so an open leave dialog gets its false
// answer while the members here still exist.
PaymentPageView::~PaymentPageView() {
  g_cancellable_cancel(cancellable_.get());
  // The view may already have been taken out of the slot, and gtk_box_remove accepts only a child
  // of that box, hence the parent test.
  if (webView_ && gtk_widget_get_parent(webView_.get()) == webSlot_) gtk_box_remove(GTK_BOX(webSlot_), webView_.get());
}

void PaymentPageView::leave() const {
  if (actions_.leave) actions_.leave();
}

void PaymentPageView::buildAppBar(const platform::PaymentPageState& state) {
  GtkWidget* bar = adw_header_bar_new();
  adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(bar), FALSE);
  adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(bar), FALSE);

  GtkWidget* back = iconButton("go-previous-symbolic", "Back");
  GtkWidget* cancel = iconButton("window-close-symbolic", "Cancel payment");
  // Back and cancel do the same thing: both end in leave(), which does nothing if no leave action
  // was given.
  for (GtkWidget* b : {back, cancel}) {
    g_signal_connect(b, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<PaymentPageView*>(self)->leave(); }),
                     this);
  }
  adw_header_bar_pack_start(ADW_HEADER_BAR(bar), back);
  adw_header_bar_pack_end(ADW_HEADER_BAR(bar), cancel);

  GtkWidget* titleRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* titleLock = gtk_image_new_from_icon_name("channel-secure-symbolic");
  hideFromAssistiveTech(titleLock);
  gtk_box_append(GTK_BOX(titleRow), titleLock);
  title_ = gtk_label_new(state.title.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(title_), PANGO_ELLIPSIZE_END);
  gtk_label_set_single_line_mode(GTK_LABEL(title_), TRUE);
  gtk_widget_add_css_class(title_, "kv-pay-title");
  gtk_box_append(GTK_BOX(titleRow), title_);
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(bar), titleRow);
  gtk_box_append(GTK_BOX(root_.get()), bar);

  progress_ = gtk_progress_bar_new();
  gtk_widget_add_css_class(progress_, "kv-pay-progress");
  gtk_widget_add_css_class(progress_, "osd");
  nameForAssistiveTech(progress_, "Page loading");
  gtk_box_append(GTK_BOX(root_.get()), progress_);
}

// Layers the body in an overlay: the web slot is the main child, the loading cover comes over it
// and the error layer, added last, on top.
void PaymentPageView::buildBody(const platform::PaymentPageState& state) {
  GtkWidget* body = gtk_overlay_new();
  gtk_widget_set_vexpand(body, TRUE);
  webSlot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(webSlot_, TRUE);
  gtk_widget_set_vexpand(webSlot_, TRUE);
  gtk_overlay_set_child(GTK_OVERLAY(body), webSlot_);

  // A popup differs from a page only in the wording of the loading text.
  const bool popup = state.kind == platform::PaymentPageKind::popup;
  cover_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(cover_, "kv-pay-cover");
  GtkWidget* column = centredColumn();
  // Without this the column would take only its natural height at the top of the cover; expanded,
  // it is centred in the whole area.
  gtk_widget_set_vexpand(column, TRUE);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_widget_set_size_request(spinner, 40, 40);
  // The text beside it says the same.
  hideFromAssistiveTech(spinner);
  gtk_box_append(GTK_BOX(column), spinner);
  gtk_box_append(GTK_BOX(column),
                 wrappedLabel(popup ? "Verifying with your bank…" : "Loading secure payment…", nullptr));
  GtkWidget* secured = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_halign(secured, GTK_ALIGN_CENTER);
  GtkWidget* lock = gtk_image_new_from_icon_name("channel-secure-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(lock), 12);
  gtk_widget_add_css_class(lock, "kv-pay-muted");
  hideFromAssistiveTech(lock);
  gtk_box_append(GTK_BOX(secured), lock);
  gtk_box_append(GTK_BOX(secured), wrappedLabel("Secured · please don’t press back", "kv-pay-muted"));
  gtk_box_append(GTK_BOX(column), secured);
  gtk_box_append(GTK_BOX(cover_), column);
  gtk_overlay_add_overlay(GTK_OVERLAY(body), cover_);

  error_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(error_, "kv-pay-cover");
  GtkWidget* errorColumn = centredColumn();
  gtk_widget_set_vexpand(errorColumn, TRUE);
  GtkWidget* icon = gtk_image_new_from_icon_name("network-error-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
  hideFromAssistiveTech(icon);
  gtk_box_append(GTK_BOX(errorColumn), icon);
  gtk_box_append(GTK_BOX(errorColumn), wrappedLabel("Couldn’t load the payment page", "title-3"));
  gtk_box_append(
      GTK_BOX(errorColumn),
      wrappedLabel("Please check your internet connection and try again. No payment has been made yet.", nullptr));
  GtkWidget* retry = gtk_button_new();
  GtkWidget* retryContent = adw_button_content_new();
  adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(retryContent), "view-refresh-symbolic");
  adw_button_content_set_label(ADW_BUTTON_CONTENT(retryContent), "Try again");
  gtk_button_set_child(GTK_BUTTON(retry), retryContent);
  // The content names the button itself (a name given here as well would be read twice).
  hideIconsFromAssistiveTech(retry);
  gtk_widget_add_css_class(retry, "suggested-action");
  gtk_widget_add_css_class(retry, "pill");
  gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
  // The action is looked up at the time of the click, and an empty one makes the button do
  // nothing.
  g_signal_connect(retry, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* v = static_cast<PaymentPageView*>(self);
                     if (v->actions_.retry) v->actions_.retry();
                   }),
                   this);
  gtk_box_append(GTK_BOX(errorColumn), retry);
  gtk_box_append(GTK_BOX(error_), errorColumn);
  gtk_overlay_add_overlay(GTK_OVERLAY(body), error_);

  gtk_box_append(GTK_BOX(root_.get()), body);
}

// May be called again with any state, since it sets every visibility anew and keeps nothing from
// the call before.
void PaymentPageView::render(const platform::PaymentPageState& state) {
  gtk_label_set_text(GTK_LABEL(title_), state.title.c_str());
  // Only values strictly between 0 and 1 show the bar: 0.4 fills it to 40 percent, while 0 and 1
  // hide it and leave the old fraction in place.
  const bool barShown = state.progress > 0 && state.progress < 1;
  gtk_widget_set_visible(progress_, barShown);
  if (barShown) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), state.progress);
  gtk_widget_set_visible(webSlot_, state.webViewShown);
  gtk_widget_set_visible(error_, state.loadError);
  // The cover and the error layer never show together. With loadError set, only the error shows;
  // with neither flag set, the cover does; with loaded alone, both are hidden and the web slot is
  // uncovered.
  gtk_widget_set_visible(cover_, !state.loadError && !state.loaded);
}

// The first view stays for the life of the page and later calls are ignored. The extra reference
// keeps it alive for webView() even after it has left the slot.
void PaymentPageView::setWebView(GtkWidget* view) {
  if (webView_) return;
  webView_.reset(GTK_WIDGET(g_object_ref(view)));
  nameForAssistiveTech(view, "Payment page");
  gtk_widget_set_hexpand(view, TRUE);
  gtk_widget_set_vexpand(view, TRUE);
  gtk_box_append(GTK_BOX(webSlot_), view);
}

}  // namespace kv::gtk

/*
 * Builds and updates the window's content: a slot for the web view at the bottom, a loading
 * overlay above it and an error screen on top, all inside a toast overlay. The constructor creates
 * the whole widget tree once, with these three layers hidden; render() then compares each new
 * state with the previous one and changes what differs. While the overlay is shown, a tick
 * callback recomputes `frame_` from the clock, and the two draw functions paint the card and the
 * bar from it. `toasts_` holds the reference that keeps the tree alive, so the other widget
 * pointers are plain borrowed ones.
 */
#include "platform/gtk/RootScreenView.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <cmath>
#include <numbers>

#include "platform/gtk/AccessibleNames.h"
#include "platform/gtk/UploadBuffers.h"
#include "platform/gtk/theme/MaterialScheme.h"

namespace kv::gtk {

namespace {

// Cairo drawing cannot use the `@md_` names of the style sheet, so the colour is looked up in the
// scheme table. A name that is not in the table gives opaque black.
GdkRGBA schemeColour(const char* name) {
  GdkRGBA c{0, 0, 0, 1};
  for (const auto& s : theme::kLightScheme) {
    if (std::string_view(s.name) == name) gdk_rgba_parse(&c, s.hex);
  }
  return c;
}

// The four arcs run clockwise from the top right corner, and cairo joins them with the straight
// edges. `r` may be at most half the shorter side: the bar, 4 high with radius 2, gets fully round
// ends.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
}

// Both texts serve as the visible label and as the accessible name, so what is read aloud matches
// what is seen.
constexpr const char* kShareLabel = "Share logs";
constexpr const char* kPreparingLabel = "Preparing…";

// An empty box as a fixed vertical space; the width of -1 sets no minimum.
GtkWidget* gap(int height) {
  GtkWidget* g = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(g, -1, height);
  return g;
}

// Returns the button without content or handler: updateShareButton() fills it, and each caller
// connects a click handler that names its own site.
GtkWidget* shareButton() {
  GtkWidget* button = gtk_button_new();
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_add_css_class(button, "kv-muted");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  return button;
}

// The error icon's radius is half its 64 minimum size, which makes it a circle.
constexpr const char* kCss = R"(
.kv-backdrop { background-color: @md_surface; }
.kv-muted { color: @md_on_surface_variant; }
.kv-status { font-size: 14px; color: @md_on_surface_variant; }
.kv-error-icon { background-color: @md_error_container; color: @md_on_error_container; border-radius: 32px;
                 min-width: 64px; min-height: 64px; }
.kv-error-title { font-size: 16px; font-weight: 600; color: @md_on_surface; }
.kv-error-message { font-size: 14px; color: @md_on_surface_variant; }
)";

}  // namespace

RootScreenView::RootScreenView(std::filesystem::path logoFile) : logoFile_(std::move(logoFile)) {
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1);
  // The provider applies to the whole display, not just this window. One step above application
  // priority, its rules win over those of providers added at that priority.
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // An image that cannot be loaded leaves the tile empty. It is drawn at most 96 across, so it is
  // kept at twice that (sharp on a doubled scale) instead of its full size for the whole run.
  logo_.reset(gdk_pixbuf_new_from_file_at_scale(logoFile_.c_str(), 2 * kLogoSize, 2 * kLogoSize, TRUE, nullptr));

  // A new widget has a floating reference; sinking it makes this object a real owner, so the tree
  // does not depend on being put into a window first.
  toasts_.reset(GTK_WIDGET(g_object_ref_sink(adw_toast_overlay_new())));
  stack_ = gtk_overlay_new();
  adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(toasts_.get()), stack_);
  webSlot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(webSlot_, TRUE);
  gtk_widget_set_vexpand(webSlot_, TRUE);
  gtk_widget_set_visible(webSlot_, FALSE);
  gtk_overlay_set_child(GTK_OVERLAY(stack_), webSlot_);
  buildOverlay();
  buildError();
}

// Both callbacks carry a bare `this` and must be gone before the object is. The members are
// destroyed after this body, so `overlay_` and the frame clock still exist here.
RootScreenView::~RootScreenView() {
  if (tickId_) gtk_widget_remove_tick_callback(overlay_, tickId_);
  if (afterPaintId_) g_signal_handler_disconnect(frameClock_.get(), afterPaintId_);
}

// Arms a one-shot handler that frees idle upload buffers once a frame has been painted. Does
// nothing when the widget has no frame clock yet (it is not realized) or when a handler is already
// waiting.
void RootScreenView::releaseUploadsAfterNextPaint() {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(toasts_.get());
  if (!clock || afterPaintId_) return;
  // The reference keeps the clock valid for the later disconnect, even if the widget has lost it
  // by then.
  frameClock_.reset(GDK_FRAME_CLOCK(g_object_ref(clock)));
  afterPaintId_ =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](RootScreenView* v) {
                                 // Zeroing the id while disconnecting lets a later call arm the
                                 // handler again and keeps the destructor from disconnecting it
                                 // twice.
                                 g_signal_handler_disconnect(v->frameClock_.get(), std::exchange(v->afterPaintId_, 0));
                                 releaseIdleUploadBuffers(v->toasts_.get());
                               }),
                               this);
}

// Creates the loading layer, hidden until render() shows it. The backdrop and its content are
// separate boxes because applyFrame() fades them separately; the two opacities multiply, so 0.5 on
// both shows the content at 0.25.
void RootScreenView::buildOverlay() {
  overlay_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(overlay_, "kv-backdrop");
  gtk_widget_set_hexpand(overlay_, TRUE);
  gtk_widget_set_vexpand(overlay_, TRUE);
  overlayContent_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(overlayContent_, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(overlayContent_, TRUE);
  gtk_widget_set_margin_start(overlayContent_, 48);
  gtk_widget_set_margin_end(overlayContent_, 48);

  card_ = gtk_drawing_area_new();
  // Room for the shadow around the 120 x 120 card.
  gtk_widget_set_size_request(card_, 160, 160);
  gtk_widget_set_halign(card_, GTK_ALIGN_CENTER);
  // The draw function gets `this` with no destroy notify, as the widget does not own the view. The
  // cast bridges the first parameter, declared as GtkWidget instead of GtkDrawingArea.
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(card_),
                                 reinterpret_cast<GtkDrawingAreaDrawFunc>(&RootScreenView::drawCard), this, nullptr);
  hideFromAssistiveTech(card_);
  gtk_box_append(GTK_BOX(overlayContent_), card_);
  // The card's 160 square leaves 20 empty below the 120 tile, so 12 more make a visible distance
  // of 32.
  gtk_box_append(GTK_BOX(overlayContent_), gap(32 - 20));

  // The accessible role cannot be changed once set, hence g_object_new with the property instead
  // of the plain constructor. The range of 0 to 100 matches the whole percents that applyFrame()
  // reports.
  bar_ = GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_PROGRESS_BAR, nullptr));
  nameForAssistiveTech(bar_, "Loading");
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar_), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 100.0, GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, 0.0, -1);
  gtk_widget_set_size_request(bar_, 240, 4);
  gtk_widget_set_hexpand(bar_, TRUE);
  gtk_widget_set_halign(bar_, GTK_ALIGN_FILL);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(bar_),
                                 reinterpret_cast<GtkDrawingAreaDrawFunc>(&RootScreenView::drawBar), this, nullptr);
  GtkWidget* barBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_halign(barBox, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(barBox, 240, 4);
  gtk_box_append(GTK_BOX(barBox), bar_);
  gtk_box_append(GTK_BOX(overlayContent_), barBox);
  gtk_box_append(GTK_BOX(overlayContent_), gap(18));

  // Two labels on top of each other cross-fade when the text changes.
  GtkWidget* status = gtk_overlay_new();
  statusPrevious_ = gtk_label_new("");
  statusCurrent_ = gtk_label_new("");
  for (auto* l : {statusPrevious_, statusCurrent_}) gtk_widget_add_css_class(l, "kv-status");
  // The fading-out copy would be read twice.
  hideFromAssistiveTech(statusPrevious_);
  gtk_overlay_set_child(GTK_OVERLAY(status), statusPrevious_);
  gtk_overlay_add_overlay(GTK_OVERLAY(status), statusCurrent_);
  gtk_box_append(GTK_BOX(overlayContent_), status);

  // The gap is kept in a member so that render() can hide it along with the button; left visible,
  // it would push the centred content up by half its height.
  overlayShareGap_ = gap(28);
  gtk_box_append(GTK_BOX(overlayContent_), overlayShareGap_);
  overlayShare_ = shareButton();
  g_signal_connect(overlayShare_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* v = static_cast<RootScreenView*>(self);
                     // `actions_` is read at the time of the click, so it may be set after
                     // construction; an empty callback makes the click do nothing.
                     if (v->actions_.shareLogs) v->actions_.shareLogs(platform::ShareLogsSite::overlay);
                   }),
                   this);
  gtk_box_append(GTK_BOX(overlayContent_), overlayShare_);
  gtk_box_append(GTK_BOX(overlay_), overlayContent_);
  gtk_widget_set_visible(overlay_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(stack_), overlay_);
}

// Creates the error layer. Its text and share button content stay empty until render() supplies
// them. It is added to the stack after the overlay, so it covers the overlay if both are visible.
void RootScreenView::buildError() {
  error_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(error_, "kv-backdrop");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(column, TRUE);
  gtk_widget_set_margin_start(column, 40);
  gtk_widget_set_margin_end(column, 40);

  GtkWidget* icon = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(icon, "kv-error-icon");
  gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
  GtkWidget* glyph = gtk_image_new_from_icon_name("dialog-error-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(glyph), 32);
  hideFromAssistiveTech(glyph);
  gtk_widget_set_vexpand(glyph, TRUE);
  gtk_box_append(GTK_BOX(icon), glyph);
  gtk_box_append(GTK_BOX(column), icon);
  gtk_box_append(GTK_BOX(column), gap(24));

  GtkWidget* title = gtk_label_new("Something went wrong");
  gtk_widget_add_css_class(title, "kv-error-title");
  gtk_box_append(GTK_BOX(column), title);
  gtk_box_append(GTK_BOX(column), gap(8));

  errorMessage_ = gtk_label_new("");
  gtk_widget_add_css_class(errorMessage_, "kv-error-message");
  gtk_label_set_justify(GTK_LABEL(errorMessage_), GTK_JUSTIFY_CENTER);
  gtk_label_set_wrap(GTK_LABEL(errorMessage_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(errorMessage_), 60);
  gtk_label_set_selectable(GTK_LABEL(errorMessage_), FALSE);
  gtk_box_append(GTK_BOX(column), errorMessage_);
  gtk_box_append(GTK_BOX(column), gap(32));

  GtkWidget* retry = gtk_button_new();
  gtk_widget_add_css_class(retry, "suggested-action");
  gtk_widget_add_css_class(retry, "pill");
  gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
  GtkWidget* retryBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* retryIcon = gtk_image_new_from_icon_name("view-refresh-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(retryIcon), 18);
  hideFromAssistiveTech(retryIcon);
  nameForAssistiveTech(retry, "Try Again");
  gtk_box_append(GTK_BOX(retryBox), retryIcon);
  gtk_box_append(GTK_BOX(retryBox), gtk_label_new("Try Again"));
  gtk_button_set_child(GTK_BUTTON(retry), retryBox);
  g_signal_connect(retry, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* v = static_cast<RootScreenView*>(self);
                     if (v->actions_.retry) v->actions_.retry();
                   }),
                   this);
  gtk_box_append(GTK_BOX(column), retry);
  gtk_box_append(GTK_BOX(column), gap(8));

  errorShare_ = shareButton();
  g_signal_connect(errorShare_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* v = static_cast<RootScreenView*>(self);
                     if (v->actions_.shareLogs) v->actions_.shareLogs(platform::ShareLogsSite::errorScreen);
                   }),
                   this);
  gtk_box_append(GTK_BOX(column), errorShare_);
  gtk_box_append(GTK_BOX(error_), column);
  gtk_widget_set_visible(error_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(stack_), error_);
  // Called last, when both layers already hang below `toasts_` and the tree passed in is complete.
  quietLayoutWidgets(toasts_.get());
}

// Replaces the button's whole content, and setting the new child drops the old one. A busy button
// is also insensitive, so a second click cannot start another request while the logs are being
// prepared.
void RootScreenView::updateShareButton(GtkWidget* button, bool busy) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  if (busy) {
    GtkWidget* spinner = gtk_spinner_new();
    gtk_widget_set_size_request(spinner, 16, 16);
    gtk_spinner_start(GTK_SPINNER(spinner));
    hideFromAssistiveTech(spinner);
    gtk_box_append(GTK_BOX(box), spinner);
    gtk_box_append(GTK_BOX(box), gtk_label_new(kPreparingLabel));
    nameForAssistiveTech(button, kPreparingLabel);
  } else {
    GtkWidget* icon = gtk_image_new_from_icon_name("emblem-shared-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 18);
    hideFromAssistiveTech(icon);
    gtk_box_append(GTK_BOX(box), icon);
    gtk_box_append(GTK_BOX(box), gtk_label_new(kShareLabel));
    nameForAssistiveTech(button, kShareLabel);
  }
  gtk_button_set_child(GTK_BUTTON(button), box);
  gtk_widget_set_sensitive(button, !busy);
}

// Takes the complete new state. The old one is copied first because the comparisons below need
// both, and `state_` is replaced before applyFrame() reads it.
void RootScreenView::render(const platform::RootScreenState& state) {
  const auto old = state_;
  state_ = state;
  gtk_widget_set_visible(webSlot_, state.webViewShown);

  if (state.backgroundColor != old.backgroundColor) {
    // No colour: the rule goes and the theme's background shows again.
    char css[128] = "";
    // The colour is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 becomes
    // rgba(255,0,0,0.502), as 128 / 255 is 0.502.
    if (const auto c = state.backgroundColor) {
      std::snprintf(css, sizeof css, ".kv-root { background-color: rgba(%u,%u,%u,%.3f); }", (*c >> 16) & 0xff,
                    (*c >> 8) & 0xff, *c & 0xff, ((*c >> 24) & 0xff) / 255.0);
    }
    // One provider serves the whole process and is reloaded on each change, so rules do not pile
    // up on the display. Its priority is one above that of the style sheet loaded in the
    // constructor.
    static GtkCssProvider* background = nullptr;
    if (!background) {
      background = gtk_css_provider_new();
      gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(background),
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
    }
    gtk_css_provider_load_from_data(background, css, -1);
  }

  if (state.overlay) {
    // A different generation means another overlay run, even if the overlay never went away in
    // between, so the button is rebuilt regardless of its busy flag.
    const bool fresh = !old.overlay || old.overlay->generation != state.overlay->generation;
    if (fresh || old.overlay->shareBusy != state.overlay->shareBusy) {
      updateShareButton(overlayShare_, state.overlay->shareBusy);
    }
    gtk_widget_set_visible(overlayShare_, state.overlay->slow);
    gtk_widget_set_visible(overlayShareGap_, state.overlay->slow);
    gtk_widget_set_visible(overlay_, TRUE);
    // Renders arrive repeatedly while the overlay is up; the id check keeps a second tick callback
    // from being added.
    if (!tickId_) {
      tickId_ = gtk_widget_add_tick_callback(overlay_, reinterpret_cast<GtkTickCallback>(&RootScreenView::onTick), this,
                                             nullptr);
    }
    // Applied at once, so the overlay does not appear with the values of an earlier run before the
    // first tick.
    applyFrame();
  } else {
    gtk_widget_set_visible(overlay_, FALSE);
    if (tickId_) {
      gtk_widget_remove_tick_callback(overlay_, std::exchange(tickId_, 0));
      // The overlay's last frame covered the whole window; nothing may be drawn after it.
      releaseUploadsAfterNextPaint();
    }
  }

  if (state.error) {
    gtk_label_set_text(GTK_LABEL(errorMessage_), platform::errorScreenMessage(state.error->message));
    // With no error in the old state the button is rebuilt too, which gives it content the first
    // time the screen appears.
    if (!old.error || old.error->shareBusy != state.error->shareBusy) {
      updateShareButton(errorShare_, state.error->shareBusy);
    }
  }
  gtk_widget_set_visible(error_, state.error.has_value());
}

// Keeps running until render() or the destructor removes it by id. Ending it from here would leave
// `tickId_` set, and render() would then not start it again.
int RootScreenView::onTick(GtkWidget*, void*, void* self) {
  static_cast<RootScreenView*>(self)->applyFrame();
  return G_SOURCE_CONTINUE;
}

// Computes the frame from the overlay state and the current monotonic time instead of advancing a
// counter, then stores it in `frame_` for the draw functions. Without an overlay there is nothing
// to compute.
void RootScreenView::applyFrame() {
  if (!state_.overlay) return;
  frame_ = platform::overlayFrame(*state_.overlay, Clock::instance().monotonic());
  gtk_widget_set_opacity(overlay_, frame_.opacity);
  gtk_widget_set_opacity(overlayContent_, frame_.contentOpacity);
  gtk_label_set_text(GTK_LABEL(statusCurrent_), platform::overlayStatusText(frame_.statusIndex));
  gtk_label_set_text(GTK_LABEL(statusPrevious_), platform::overlayStatusText(frame_.previousStatusIndex));
  // The two opacities add up to 1: at a blend of 0.25 the new text stands at 0.25 and the old one
  // at 0.75.
  gtk_widget_set_opacity(statusCurrent_, frame_.statusBlend);
  gtk_widget_set_opacity(statusPrevious_, 1 - frame_.statusBlend);
  gtk_widget_queue_draw(card_);
  gtk_widget_queue_draw(bar_);
  // Told in whole percents: every frame's value would flood the accessibility bus.
  const int percent = static_cast<int>(std::clamp(frame_.bar, 0.0, 1.0) * 100);
  // The conversion cuts off the fraction, so 0.459 is told as 45, and 100 is reached only when the
  // bar is full.
  if (percent != barPercent_) {
    barPercent_ = percent;
    gtk_accessible_update_property(GTK_ACCESSIBLE(bar_), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                   static_cast<double>(percent), -1);
  }
}

// Paints the card as `frame_` has it, with the origin moved to the centre of the area so that the
// tile spans -60 to 60 both ways.
void RootScreenView::drawCard(GtkWidget*, cairo_t* cr, int width, int height, void* self) {
  auto* v = static_cast<RootScreenView*>(self);
  const double angle = v->frame_.rotation;
  const double cx = width / 2.0, cy = height / 2.0;
  // A turn about the vertical axis seen with a little perspective: the width shrinks with the
  // cosine and the nearer edge grows slightly.
  const double squeeze = std::abs(std::cos(angle));
  // The largest value is 0.072, at a quarter turn. As the matrix's yx term it shifts y in
  // proportion to x: a point 60 from the axis moves by at most 4.32.
  const double tilt = std::sin(angle) * 0.0012 * 60;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  // The squeeze scales x: at 60 degrees the cosine is 0.5 and the 120 tile is drawn 60 wide. Being
  // an absolute value it never turns negative, so the mark on the back is not mirrored.
  cairo_matrix_t m{squeeze, tilt * (v->frame_.backFace ? -1 : 1), 0, 1, 0, 0};
  cairo_transform(cr, &m);
  if (!v->frame_.backFace) {
    // Soft shadow: black at 10 %, 6 down, blurred over 20.
    for (int i = 10; i >= 1; --i) {
      // Ten stacked layers of 1 % stand in for a blur: near the tile all overlap to almost 10 %,
      // further out fewer do. The largest is 140 across and reaches down to 76, inside the area's
      // half height of 80.
      cairo_set_source_rgba(cr, 0, 0, 0, 0.10 / 10);
      roundedRect(cr, -60 - i, -60 + 6 - i, 120 + 2 * i, 120 + 2 * i, 26.4 + i);
      cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    roundedRect(cr, -60, -60, 120, 120, 26.4);
    cairo_fill(cr);
    if (GdkPixbuf* logo = v->logo_.get()) {
      const double w = gdk_pixbuf_get_width(logo), h = gdk_pixbuf_get_height(logo);
      // The smaller ratio fits the whole logo and keeps its proportions: with a limit of 96, a 192
      // x 96 image gets min(0.5, 1) and is drawn 96 x 48.
      const double scale = std::min(kLogoSize / w, kLogoSize / h);
      cairo_save(cr);
      cairo_translate(cr, -w * scale / 2, -h * scale / 2);
      cairo_scale(cr, scale, scale);
      gdk_cairo_set_source_pixbuf(cr, logo, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
    }
  } else {
    const GdkRGBA primary = schemeColour("md_primary");
    const GdkRGBA onPrimary = schemeColour("md_on_primary");
    gdk_cairo_set_source_rgba(cr, &primary);
    cairo_arc(cr, 0, 0, 56, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    // The completion mark, 56 across.
    gdk_cairo_set_source_rgba(cr, &onPrimary);
    cairo_set_line_width(cr, 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, -20, 2);
    cairo_line_to(cr, -6, 16);
    cairo_line_to(cr, 22, -14);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void RootScreenView::drawBar(GtkWidget*, cairo_t* cr, int width, int height, void* self) {
  auto* v = static_cast<RootScreenView*>(self);
  GdkRGBA primary = schemeColour("md_primary");
  GdkRGBA track = primary;
  track.alpha = 0.12f;
  gdk_cairo_set_source_rgba(cr, &track);
  roundedRect(cr, 0, 0, width, height, 2);
  cairo_fill(cr);
  // The filled part is never narrower than the bar is high, since the rounded ends need 2 + 2 of
  // width. In a 240 x 4 bar, 0 still paints 4 and 0.5 paints 120.
  const double w = std::max(static_cast<double>(height), width * std::clamp(v->frame_.bar, 0.0, 1.0));
  gdk_cairo_set_source_rgba(cr, &primary);
  roundedRect(cr, 0, 0, w, height, 2);
  cairo_fill(cr);
}

void RootScreenView::toast(const std::string& text, int seconds) {
  AdwToast* t = adw_toast_new(text.c_str());
  adw_toast_set_timeout(t, static_cast<guint>(seconds));
  // The overlay takes over the toast's reference, so there is nothing to release here.
  adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(toasts_.get()), t);
}

void RootScreenView::toastWithCopy(const std::string& text, const std::string& buttonLabel, const std::string& copied) {
  AdwToast* t = adw_toast_new(text.c_str());
  // A timeout of 0 keeps the toast up until it is dismissed, leaving the user time to press the
  // button.
  adw_toast_set_timeout(t, 0);
  adw_toast_set_button_label(t, buttonLabel.c_str());
  // The handler gets its own copy of the text, because the toast outlives this call and its
  // arguments. The closure's notify frees the copy when the handler goes away.
  g_signal_connect_data(
      t, "button-clicked", G_CALLBACK(+[](AdwToast*, gpointer data) {
        gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), static_cast<const char*>(data));
      }),
      g_strdup(copied.c_str()), +[](gpointer data, GClosure*) { g_free(data); }, G_CONNECT_DEFAULT);
  adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(toasts_.get()), t);
}

// Puts the view into the slot without showing the slot: that is up to `webViewShown` in render().
void RootScreenView::attachWebView(GtkWidget* view) {
  nameForAssistiveTech(view, "Application page");
  gtk_widget_set_hexpand(view, TRUE);
  gtk_widget_set_vexpand(view, TRUE);
  gtk_box_append(GTK_BOX(webSlot_), view);
}

void RootScreenView::detachWebView(GtkWidget* view) {
  // gtk_box_remove() requires a child of that very box, so a view that was already detached or
  // moved elsewhere is left alone. Removal drops the box's reference; a caller that still needs
  // the view must hold its own.
  if (gtk_widget_get_parent(view) == webSlot_) gtk_box_remove(GTK_BOX(webSlot_), view);
}

}  // namespace kv::gtk

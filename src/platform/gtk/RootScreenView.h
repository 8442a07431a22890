#pragma once
#include <filesystem>
#include <optional>

#include "platform/RootScreen.h"
#include "platform/Ui.h"
#include "platform/gtk/GObjectPtr.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _cairo cairo_t;
typedef struct _GdkFrameClock GdkFrameClock;

namespace kv::gtk {

// The root screen's widgets, bottom to top: the web view slot, the loading overlay and the error
// screen, inside a toast area. Draws snapshots of the screen models; UI thread only.
class RootScreenView {
 public:
  explicit RootScreenView(std::filesystem::path logoFile);
  ~RootScreenView();
  RootScreenView(const RootScreenView&) = delete;
  RootScreenView& operator=(const RootScreenView&) = delete;

  GtkWidget* widget() const { return toasts_.get(); }
  void render(const platform::RootScreenState& state);
  void setActions(platform::RootScreenActions actions) { actions_ = std::move(actions); }
  void toast(const std::string& text, int seconds);
  // A toast that stays until dismissed, with a button that copies `copied` to the clipboard.
  void toastWithCopy(const std::string& text, const std::string& buttonLabel, const std::string& copied);
  void attachWebView(GtkWidget* view);
  void detachWebView(GtkWidget* view);

 private:
  void buildOverlay();
  void buildError();
  void updateShareButton(GtkWidget* button, bool busy);
  static int onTick(GtkWidget* widget, void* clock, void* self);
  static void drawCard(GtkWidget* area, cairo_t* cr, int width, int height, void* self);
  static void drawBar(GtkWidget* area, cairo_t* cr, int width, int height, void* self);
  void applyFrame();
  void releaseUploadsAfterNextPaint();

  // The logo's largest side on the card.
  static constexpr int kLogoSize = 96;

  std::filesystem::path logoFile_;
  GObjectPtr<GdkPixbuf> logo_;
  platform::RootScreenActions actions_;
  platform::RootScreenState state_;
  platform::OverlayFrame frame_;
  int barPercent_ = 0;  // the loading bar as last told to assistive technology

  GObjectPtr<GtkWidget> toasts_;
  GtkWidget* stack_ = nullptr;
  GtkWidget* webSlot_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* overlayContent_ = nullptr;
  GtkWidget* card_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* statusCurrent_ = nullptr;
  GtkWidget* statusPrevious_ = nullptr;
  GtkWidget* overlayShare_ = nullptr;
  GtkWidget* overlayShareGap_ = nullptr;
  unsigned tickId_ = 0;
  GObjectPtr<GdkFrameClock> frameClock_;
  unsigned long afterPaintId_ = 0;
  GtkWidget* error_ = nullptr;
  GtkWidget* errorMessage_ = nullptr;
  GtkWidget* errorShare_ = nullptr;
};

}  // namespace kv::gtk

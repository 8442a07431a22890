#include "platform/gtk/theme/Theme.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include "platform/gtk/theme/MaterialScheme.h"

namespace kv::gtk {

std::string themeCss() {
  std::string css;
  for (const auto& c : theme::kLightScheme) {
    css += "@define-color ";
    css += c.name;
    css += " ";
    css += c.hex;
    css += ";\n";
  }
  // The toolkit's palette drawn from the scheme; there is no dark variant. Without a compositor the
  // toolkit draws a 5 px frame inside its windows, even in full screen; the main window is the page,
  // edge to edge.
  css += R"(
@define-color accent_color @md_primary;
@define-color accent_bg_color @md_primary;
@define-color accent_fg_color @md_on_primary;
@define-color destructive_color @md_error;
@define-color destructive_bg_color @md_error;
@define-color destructive_fg_color @md_on_error;
@define-color error_color @md_error;
@define-color error_bg_color @md_error;
@define-color error_fg_color @md_on_error;
@define-color window_bg_color @md_background;
@define-color window_fg_color @md_on_background;
@define-color view_bg_color @md_surface;
@define-color view_fg_color @md_on_surface;
@define-color headerbar_bg_color @md_surface;
@define-color headerbar_fg_color @md_on_surface;
@define-color card_bg_color @md_surface_variant;
@define-color card_fg_color @md_on_surface_variant;
@define-color popover_bg_color @md_surface;
@define-color popover_fg_color @md_on_surface;
.kv-root { background-color: @md_background; color: @md_on_background; }
window.kv-main.solid-csd { padding: 0; box-shadow: none; }
)";
  return css;
}

void installTheme() {
  adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_FORCE_LIGHT);
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  const std::string css = themeCss();
  gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()));
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace kv::gtk

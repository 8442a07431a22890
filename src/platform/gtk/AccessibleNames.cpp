/*
 * Adjusts the labels, hidden states and roles that GTK widgets report to assistive technology.
 * Both tree walks go from first child to next sibling and recurse, so they reach just the widgets
 * present at the call; an icon added afterwards needs another call.
 */
#include "platform/gtk/AccessibleNames.h"

#include <gtk/gtk.h>

namespace kv::gtk {

void hideFromAssistiveTech(GtkWidget* widget) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

void hideIconsFromAssistiveTech(GtkWidget* control) {
  for (GtkWidget* child = gtk_widget_get_first_child(control); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_IMAGE(child)) {
      hideFromAssistiveTech(child);
    } else {
      // Any child that is not an image is searched in turn, so an icon in a box inside a button is
      // found too.
      hideIconsFromAssistiveTech(child);
    }
  }
}

void nameForAssistiveTech(GtkWidget* widget, const char* name) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  hideIconsFromAssistiveTech(widget);
}

void quietLayoutWidgets(GtkWidget* root) {
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    // Children go first: the early return for a realized `root` below then skips only its own
    // role, not its descendants.
    quietLayoutWidgets(child);
  }
  if (GTK_IS_BUTTON(root)) {
    // A text button that also points at its label is read with its text twice by this toolkit
    // version ("Stay Stay"); the text alone names it.
    if (const char* text = gtk_button_get_label(GTK_BUTTON(root))) {
      gtk_accessible_reset_relation(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
      gtk_accessible_update_property(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_PROPERTY_LABEL, text, -1);
    }
  }
  if (gtk_widget_get_realized(root)) return;
  if (gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(root)) == GTK_ACCESSIBLE_ROLE_WIDGET) {
    g_object_set(root, "accessible-role", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr);
  }
}

}  // namespace kv::gtk

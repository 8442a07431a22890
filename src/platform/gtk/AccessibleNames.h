#pragma once

typedef struct _GtkWidget GtkWidget;

namespace kv::gtk {

// What a screen reader hears of the native screens. UI thread only.

// Names a control by what it does (its content may be an icon or several pieces) and leaves the
// icons it holds now out of the tree.
void nameForAssistiveTech(GtkWidget* widget, const char* name);

// Leaves the icons a control holds now out of the tree: its name says what it does.
void hideIconsFromAssistiveTech(GtkWidget* control);

// Takes a decorative widget (and what it holds) out of the tree a screen reader reads.
void hideFromAssistiveTech(GtkWidget* widget);

// Layout widgets without a role of their own are otherwise announced by their toolkit class name.
// Turns every such widget under `root` (itself included) into a plain, nameless group. Only for
// widgets not yet shown: the toolkit fixes a widget's role once it is shown. Text buttons are named
// by their text once.
void quietLayoutWidgets(GtkWidget* root);

}  // namespace kv::gtk

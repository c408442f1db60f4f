// GTK 3 window backend: the menu bar.
// Implements: a GtkMenuBar from the window's menu record, with '&' mnemonics
// (so Alt+letter opens a popup), nested popups and separators; choosing an
// item posts WM_COMMAND with the item's id and no control handle.
// Leaves out: check marks, greyed items, changes at run time, accelerators
// (the program has none of them).
#include <memory>

#include "platform/window/gtk/gtk_convert.h"
#include "platform/window/gtk/gtk_menu.h"

namespace platform::gtk {

namespace {

struct ItemTarget {
  HWND topLevel;
  UINT id;
};

void OnActivate(GtkMenuItem*, gpointer data) {
  const auto* target = static_cast<const ItemTarget*>(data);
  input::Post(target->topLevel, WM_COMMAND, MAKEWPARAM(target->id, 0), 0);
}

void FreeTarget(gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }

void FillMenuShell(GtkMenuShell* shell, const std::vector<MenuItem>& items, HWND topLevel) {
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_mnemonic(MnemonicLabel(DisplayText(item.text)).c_str());
      if (item.popup) {
        GtkWidget* popup = gtk_menu_new();
        FillMenuShell(GTK_MENU_SHELL(popup), item.items, topLevel);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), popup);
      } else {
        // The target only names the window by handle: a stale handle is
        // dropped by the core, so the item may outlive the window record.
        g_signal_connect_data(widget, "activate", G_CALLBACK(OnActivate), new ItemTarget{topLevel, item.id},
                              FreeTarget, GConnectFlags(0));
      }
    }
    gtk_menu_shell_append(shell, widget);
  }
}

}  // namespace

GtkWidget* BuildMenuBar(const Menu& menu, HWND topLevel) {
  GtkWidget* bar = gtk_menu_bar_new();
  FillMenuShell(GTK_MENU_SHELL(bar), menu.items, topLevel);
  return bar;
}

}  // namespace platform::gtk

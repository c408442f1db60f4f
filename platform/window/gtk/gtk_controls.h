// GTK 3 window backend: the child controls (gtk_controls.cpp).
#pragma once

#include "platform/window/gtk/gtk_backend.h"

namespace platform::gtk {

// A control: its widget, with a style sheet of its own for the program's font.
struct NativeControl final : NativeWindow {
  using NativeWindow::NativeWindow;

  Ref<GtkCssProvider> css;
  const char* cssNode = nullptr;
  GtkWidget* picture = nullptr;  // a button's GtkImage
};

// Null when the window is a top-level one or has no native side.
inline NativeControl* ControlOf(const Window& window) {
  return window.kind == ControlKind::TopLevel ? nullptr : static_cast<NativeControl*>(NativeOf(window));
}

// The client area of a top-level window: a GtkFixed that gives every control
// exactly its rectangle, whatever the font asks for.
GtkWidget* NewClientArea();

// The control of `window` in `fixed`, its parent's client area; null for a
// class the backend does not build.
NativeControl* CreateControl(GtkBackend& backend, Window& window, GtkWidget* fixed);
void ApplyControlText(NativeControl& native, const Window& window);
void ApplyControlFont(NativeControl& native, const Window& window);
void ApplyButtonImage(NativeControl& native, const Window& window);
Ref<GdkPixbuf> PixbufFromIcon(HICON icon);

}  // namespace platform::gtk

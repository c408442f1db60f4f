// GTK 3 window backend: the child controls.
// Implements: the client area that gives each control exactly the program's
// rectangle and clips it there, whatever its font; "static" as a
// single-line, left-aligned GtkLabel ellipsized at the end; "edit" as a
// framed, horizontally scrolling GtkEntry that reports the user's typing;
// "button" as a GtkButton that posts BN_CLICKED (icon-only with BS_ICON, its
// window text then only its accessible name); fonts as per-control CSS;
// icons as pixbufs.
// Leaves out: tooltips, which a Win32 button has none of; other static, edit
// and button styles (alignment, multi-line, password, check and radio
// buttons), colours from the program, fonts' widths and character sets.
#include <algorithm>
#include <cstring>

#include "platform/window/gtk/gtk_accessibility.h"
#include "platform/window/gtk/gtk_controls.h"
#include "platform/window/gtk/gtk_convert.h"

namespace platform::gtk {

namespace {

// A GtkFixed that allocates each child the size the program asked for, even
// below what its font would need, and clips the child's drawing to it: a
// classic control never grows, its text is cut off instead.
struct TindrelClientArea {
  GtkFixed parent;
};
struct TindrelClientAreaClass {
  GtkFixedClass parent;
};

G_DEFINE_TYPE(TindrelClientArea, tindrel_client_area, GTK_TYPE_FIXED)

// The area's own size request is all it asks for.
void ClientAreaNoMinimum(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 0; }

void ClientAreaAllocate(GtkWidget* widget, GtkAllocation* allocation) {
  GTK_WIDGET_CLASS(tindrel_client_area_parent_class)->size_allocate(widget, allocation);
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer) {
        if (!gtk_widget_get_visible(child)) return;
        GtkAllocation exact;
        gtk_widget_get_allocation(child, &exact);
        gtk_widget_get_size_request(child, &exact.width, &exact.height);
        if (exact.width < 0 || exact.height < 0) return;
        gtk_widget_size_allocate(child, &exact);
        gtk_widget_set_clip(child, &exact);
      },
      nullptr);
}

void tindrel_client_area_class_init(TindrelClientAreaClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = ClientAreaNoMinimum;
  widget->get_preferred_height = ClientAreaNoMinimum;
  widget->size_allocate = ClientAreaAllocate;
}

void tindrel_client_area_init(TindrelClientArea*) {}

void OnClicked(GtkButton*, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  const Window* window = WindowFromHandle(native->hwnd);
  if (!window) return;
  input::Post(window->parent, WM_COMMAND, MAKEWPARAM(window->id, BN_CLICKED),
              reinterpret_cast<LPARAM>(native->hwnd));
}

void OnEntryChanged(GtkEditable* editable, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  if (native->backend.applying()) return;
  input::TextEdited(native->hwnd, gtk_entry_get_text(GTK_ENTRY(editable)));
}

GtkWidget* NewWidget(const Window& window, const char** cssNode) {
  switch (window.kind) {
    case ControlKind::Static: {
      GtkWidget* label = gtk_label_new(nullptr);
      gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
      gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
      gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
      *cssNode = "label";
      return label;
    }
    case ControlKind::Edit: {
      GtkWidget* entry = gtk_entry_new();
      gtk_entry_set_has_frame(GTK_ENTRY(entry),
                              (window.style & WS_BORDER) || (window.exStyle & WS_EX_CLIENTEDGE));
      // The entry's own width request would otherwise win over the
      // program's rectangle.
      gtk_entry_set_width_chars(GTK_ENTRY(entry), 0);
      *cssNode = "entry";
      return entry;
    }
    case ControlKind::Button: {
      GtkWidget* button = gtk_button_new();
      *cssNode = "button";
      return button;
    }
    case ControlKind::TopLevel:
    case ControlKind::Other:
      break;
  }
  return nullptr;
}

}  // namespace

GtkWidget* NewClientArea() { return GTK_WIDGET(g_object_new(tindrel_client_area_get_type(), nullptr)); }

Ref<GdkPixbuf> PixbufFromIcon(HICON handle) {
  const Icon* icon = IconFromHandle(handle);
  if (!icon || icon->width <= 0 || icon->height <= 0 ||
      icon->rgba.size() < static_cast<size_t>(icon->width) * icon->height * 4) {
    return {};
  }
  // GdkPixbuf keeps straight alpha too, but may pad its rows.
  auto pixbuf = Ref<GdkPixbuf>::Adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height));
  if (!pixbuf) return {};
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const size_t row = static_cast<size_t>(icon->width) * 4;
  for (int y = 0; y < icon->height; ++y) {
    std::memcpy(pixels + static_cast<size_t>(y) * stride, icon->rgba.data() + y * row, row);
  }
  return pixbuf;
}

NativeControl* CreateControl(GtkBackend& backend, Window& window, GtkWidget* fixed) {
  const char* cssNode = nullptr;
  GtkWidget* widget = NewWidget(window, &cssNode);
  if (!widget) return nullptr;
  auto* native = new NativeControl(backend, window.handle, widget);
  native->cssNode = cssNode;
  native->css = Ref<GtkCssProvider>::Adopt(gtk_css_provider_new());
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(native->css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  const int width = std::max(0, static_cast<int>(window.rect.right - window.rect.left));
  const int height = std::max(0, static_cast<int>(window.rect.bottom - window.rect.top));
  gtk_widget_set_size_request(widget, width, height);
  gtk_fixed_put(GTK_FIXED(fixed), widget, window.rect.left, window.rect.top);

  if (window.kind == ControlKind::Button) {
    gtk_button_set_always_show_image(GTK_BUTTON(widget), TRUE);
    native->Connect(widget, "clicked", G_CALLBACK(OnClicked));
    ApplyButtonImage(*native, window);
  } else if (window.kind == ControlKind::Edit) {
    native->Connect(widget, "changed", G_CALLBACK(OnEntryChanged));
  }
  {
    GtkBackend::Applying quiet(backend);
    ApplyControlText(*native, window);
  }
  ApplyControlFont(*native, window);
  ApplyAccessibility(*native, window);
  gtk_widget_set_sensitive(widget, window.enabled);
  gtk_widget_set_visible(widget, window.visible);
  return native;
}

void ApplyControlText(NativeControl& native, const Window& window) {
  GtkWidget* widget = native.widget.get();
  if (GTK_IS_LABEL(widget)) {
    const std::string shown = DisplayText(window.text);
    if (HideBlankStatusLine(native, shown)) return;
    // Setting a label's text lays the window out again even when the text is
    // the same; the status line's blink sets the same text every 800 ms.
    GtkLabel* label = GTK_LABEL(widget);
    const std::string mnemonic = MnemonicLabel(shown);
    if (!gtk_label_get_use_underline(label) || mnemonic != gtk_label_get_label(label)) {
      gtk_label_set_text_with_mnemonic(label, mnemonic.c_str());
    }
    StatusLineShown(native);
  } else if (GTK_IS_ENTRY(widget)) {
    gtk_entry_set_text(GTK_ENTRY(widget), DisplayPath(window.text).c_str());
  } else if (GTK_IS_BUTTON(widget)) {
    const std::string shown = DisplayText(window.text);
    if (window.style & BS_ICON) {
      const std::string name = PlainLabel(shown);
      atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
    } else {
      gtk_button_set_label(GTK_BUTTON(widget), MnemonicLabel(shown).c_str());
      gtk_button_set_use_underline(GTK_BUTTON(widget), TRUE);
    }
  }
}

void ApplyControlFont(NativeControl& native, const Window& window) {
  const std::string css =
      ControlCss(native.cssNode, FontFromHandle(window.font), native.backend.DesktopSans());
  gtk_css_provider_load_from_data(native.css.get(), css.c_str(), -1, nullptr);
}

void ApplyButtonImage(NativeControl& native, const Window& window) {
  if (!(window.style & BS_ICON)) return;
  GtkButton* button = GTK_BUTTON(native.widget.get());
  Ref<GdkPixbuf> pixbuf = PixbufFromIcon(window.image);
  if (!pixbuf) {
    gtk_button_set_image(button, nullptr);
    native.picture = nullptr;
    return;
  }
  native.picture = gtk_image_new_from_pixbuf(pixbuf.get());
  gtk_button_set_image(button, native.picture);
}

}  // namespace platform::gtk

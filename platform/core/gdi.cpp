// GDI: objects, device contexts and drawing on window surfaces.
//
// Implements: CreateSolidBrush, CreatePen, CreateFontA (recorded for the
// backend, which renders text natively), DeleteObject, SelectObject with
// stock defaults (black pen, white brush, system font), FillRect with a brush
// or a system colour, MoveToEx, LineTo with 1-pixel pens and the end point
// left out, GetPixel. Client DCs draw on and are clipped to the client area;
// whole-window DCs to the window. A write marks the surface dirty only where
// it changes a pixel.
// Leaves out: text output, bitmaps, regions, mapping modes, pen styles and
// widths other than a solid 1-pixel line, raster operations, and the
// system colours other than the button face.
#include "platform/core/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/handles.h"
#include "platform/core/painting.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/window_backend.h"
#include "platform/core/window_table.h"

namespace platform {
namespace {

constexpr COLORREF kInvalidColor = 0xFFFFFFFF;  // CLR_INVALID

enum class GdiKind { Brush, Pen, Font };

struct GdiObject {
  explicit GdiObject(GdiKind k, bool isStock = false) : kind(k), stock(isStock) {}
  GdiKind kind;
  bool stock;
  Brush brush;
  Pen pen;
  Font font;
};

// Where a DC draws: the surface, its origin on it and the clip, both in
// surface coordinates.
struct Target {
  HWND top = nullptr;
  Surface* surface = nullptr;
  POINT origin{};
  RECT clip{};
};

struct Dc {
  HWND hwnd = nullptr;
  bool wholeWindow = false;
  POINT position{};
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  COLORREF penColor = 0;  // the selected pen's: a pen never changes, and stays while selected
  // Where it draws, found on its first drawing call. A window keeps its
  // place, size and surface for life, and its DCs go with it
  // (ForgetDcsOf), so this stays right as long as the DC exists.
  std::optional<Target> target;
};

// A rectangle of a top-level window's surface that the last fill left all
// one colour, but for the pixels lines have changed inside it since. The
// scope fills the same black block fifty times a second over the hundred
// pixels of the last trace: that fill puts back only those, without reading
// the block.
struct SolidFill {
  static constexpr size_t kMostChanged = 1024;  // beyond: the block is filled anew
  HWND top = nullptr;
  RECT rect{};
  COLORREF color = 0;
  std::vector<size_t> changed;  // indices into the surface's pixels
};

struct GdiTable {
  std::map<uintptr_t, GdiObject> objects;
  std::map<uintptr_t, Dc> dcs;
  std::map<HWND, HDC> windowDcs;
  HGDIOBJ stockPen = nullptr;
  HGDIOBJ stockBrush = nullptr;
  HGDIOBJ stockFont = nullptr;
  std::optional<SolidFill> lastFill;
  // The node of the last paint DC released, for the next BeginPaint: the
  // scope paints fifty times a second.
  std::map<uintptr_t, Dc>::node_type spareDc;
  LastLookup<Dc> lastDc;
  LastLookup<GdiObject> lastObject;
  void ForgetLookups() {
    lastDc.Forget();
    lastObject.Forget();
  }
};

GdiTable& Gdi() {
  static GdiTable& table = *new GdiTable;
  return table;
}

// Stock objects outlive a reset: they belong to the system, not the program.
void ForgetGdi() {
  GdiTable& gdi = Gdi();
  std::erase_if(gdi.objects, [](const auto& entry) { return !entry.second.stock; });
  gdi.dcs.clear();
  gdi.spareDc = {};
  gdi.windowDcs.clear();
  gdi.lastFill.reset();
  gdi.ForgetLookups();
}
ResetHook resetGdi{&ForgetGdi};

HGDIOBJ AddObject(GdiObject object) {
  const uintptr_t value = NextHandleValue();
  Gdi().objects.emplace(value, std::move(object));
  return reinterpret_cast<HGDIOBJ>(value);
}

GdiObject* FindObject(HGDIOBJ handle) {
  GdiTable& gdi = Gdi();
  return gdi.lastObject.Find(gdi.objects, HandleValue(handle), [](GdiObject& object) { return &object; });
}

Dc* FindDc(HDC dc) {
  GdiTable& gdi = Gdi();
  return gdi.lastDc.Find(gdi.dcs, HandleValue(dc), [](Dc& found) { return &found; });
}

void MakeStockObjects() {
  GdiTable& gdi = Gdi();
  if (gdi.stockPen != nullptr) return;
  GdiObject pen(GdiKind::Pen, true);
  gdi.stockPen = AddObject(pen);
  GdiObject brush(GdiKind::Brush, true);
  brush.brush.color = RGB(255, 255, 255);
  gdi.stockBrush = AddObject(brush);
  GdiObject font(GdiKind::Font, true);
  font.font.face = "System";
  font.font.weight = FW_BOLD;
  gdi.stockFont = AddObject(font);
}

HDC AddDc(HWND hwnd, bool wholeWindow) {
  MakeStockObjects();
  GdiTable& gdi = Gdi();
  const uintptr_t value = NextHandleValue();
  Dc dc;
  dc.hwnd = hwnd;
  dc.wholeWindow = wholeWindow;
  dc.pen = gdi.stockPen;
  dc.penColor = RGB(0, 0, 0);  // the stock pen's
  dc.brush = gdi.stockBrush;
  dc.font = gdi.stockFont;
  if (gdi.spareDc) {
    gdi.spareDc.key() = value;
    gdi.spareDc.mapped() = dc;
    gdi.dcs.insert(std::move(gdi.spareDc));
    gdi.spareDc = {};
  } else {
    gdi.dcs.emplace(value, dc);
  }
  return reinterpret_cast<HDC>(value);
}

bool FindTarget(const Dc& dc, Target* target) {
  Window* window = WindowFromHandle(dc.hwnd);
  Window* top = TopLevelOf(dc.hwnd);
  if (window == nullptr || top == nullptr || !top->surface) return false;
  Surface& surface = *top->surface;
  target->top = top->handle;
  target->surface = &surface;
  if (dc.wholeWindow && window == top) {
    target->origin = {0, 0};
    target->clip = {0, 0, surface.width, surface.height};
  } else {
    // A child has no frame: its whole window is its client area.
    const ClientArea client = ClientAreaOf(*window);
    target->origin = client.origin;
    target->clip = {client.origin.x, client.origin.y, client.origin.x + client.width,
                    client.origin.y + client.height};
  }
  target->clip.left = std::max<LONG>(target->clip.left, 0);
  target->clip.top = std::max<LONG>(target->clip.top, 0);
  target->clip.right = std::min<LONG>(target->clip.right, surface.width);
  target->clip.bottom = std::min<LONG>(target->clip.bottom, surface.height);
  return true;
}

// Where `dc` draws; null when its window has no surface.
const Target* TargetOf(Dc& dc) {
  if (!dc.target) {
    Target found;
    if (!FindTarget(dc, &found)) return nullptr;
    dc.target = found;
  }
  return &*dc.target;
}

// Grows the surface's changed part by pixels left..right, top..bottom
// (inclusive).
void GrowDirty(Surface& surface, LONG left, LONG top, LONG right, LONG bottom) {
  NoteSurfaceChanged();
  if (!surface.dirty) {
    surface.dirty = RECT{left, top, right + 1, bottom + 1};
    return;
  }
  RECT& dirty = *surface.dirty;
  dirty.left = std::min(dirty.left, left);
  dirty.top = std::min(dirty.top, top);
  dirty.right = std::max(dirty.right, right + 1);
  dirty.bottom = std::max(dirty.bottom, bottom + 1);
}

// The pixels one drawing call changed, in surface coordinates; the surface's
// dirty rectangle grows by them once, at the end of the call.
struct Changes {
  LONG left = std::numeric_limits<LONG>::max(), top = std::numeric_limits<LONG>::max();
  LONG right = std::numeric_limits<LONG>::min(), bottom = std::numeric_limits<LONG>::min();
  bool any() const { return left <= right; }
  void Add(LONG x, LONG y) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  void ApplyTo(Surface& surface) const {
    if (!any()) return;
    GrowDirty(surface, left, top, right, bottom);
  }
};

// Columns left..right-1 of row y, already clipped; the dirty rectangle grows
// only over the part that changes. Most rows of the scope's refill hold no
// trace and compare equal, so the test for that comes first.
void FillSpan(Surface& surface, LONG y, LONG left, LONG right, COLORREF color) {
  COLORREF* row = surface.pixels.data() + static_cast<size_t>(y) * surface.width;
  // A row of the colour to compare against: memcmp is the fastest "all
  // equal" test the library has.
  static std::vector<COLORREF>& filled = *new std::vector<COLORREF>;
  const auto count = static_cast<size_t>(right - left);
  if (filled.size() < count || filled.front() != color) filled.assign(std::max(count, filled.size()), color);
  if (std::memcmp(row + left, filled.data(), count * sizeof(COLORREF)) == 0) return;
  COLORREF* first = std::find_if(row + left, row + right, [color](COLORREF c) { return c != color; });
  if (first == row + right) return;
  COLORREF* last = row + right;
  while (last[-1] == color) --last;
  std::fill(first, last, color);
  GrowDirty(surface, static_cast<LONG>(first - row), y, static_cast<LONG>(last - row) - 1, y);
}

}  // namespace

bool BrushColor(HBRUSH brush, COLORREF* color) {
  if (HandleValue(brush) == COLOR_BTNFACE + 1) {
    *color = TheWindowBackend().FaceColor();
    return true;
  }
  const GdiObject* object = FindObject(brush);
  if (object == nullptr || object->kind != GdiKind::Brush) return false;
  *color = object->brush.color;
  return true;
}

HDC CreatePaintDc(HWND hwnd) { return AddDc(hwnd, false); }

void ReleasePaintDc(HWND hwnd, HDC dc) {
  const Dc* found = FindDc(dc);
  if (found != nullptr && found->hwnd == hwnd && !found->wholeWindow) {
    GdiTable& gdi = Gdi();
    gdi.spareDc = gdi.dcs.extract(HandleValue(dc));
    gdi.lastDc.Forget();
  }
}

HDC WindowDcOf(HWND hwnd) {
  GdiTable& gdi = Gdi();
  auto it = gdi.windowDcs.find(hwnd);
  if (it != gdi.windowDcs.end()) return it->second;
  HDC dc = AddDc(hwnd, true);
  gdi.windowDcs.emplace(hwnd, dc);
  return dc;
}

void ForgetDcsOf(HWND hwnd) {
  GdiTable& gdi = Gdi();
  std::erase_if(gdi.dcs, [&](const auto& entry) { return entry.second.hwnd == hwnd; });
  gdi.windowDcs.erase(hwnd);
  gdi.ForgetLookups();
}

size_t LiveGdiObjectCount() {
  const auto& objects = Gdi().objects;
  return static_cast<size_t>(
      std::count_if(objects.begin(), objects.end(), [](const auto& entry) { return !entry.second.stock; }));
}

const Font* FontFromHandle(HFONT font) {
  const GdiObject* object = FindObject(font);
  return object != nullptr && object->kind == GdiKind::Font ? &object->font : nullptr;
}

}  // namespace platform

using platform::Dc;
using platform::GdiKind;
using platform::GdiObject;

HFONT CreateFontA(int height, int width, int, int, int weight, DWORD italic, DWORD underline, DWORD strikeOut,
                  DWORD, DWORD, DWORD, DWORD, DWORD, LPCSTR faceName) {
  GdiObject object(GdiKind::Font);
  object.font.height = height;
  object.font.width = width;
  object.font.weight = weight == 0 ? FW_NORMAL : weight;
  object.font.italic = italic != 0;
  object.font.underline = underline != 0;
  object.font.strikeOut = strikeOut != 0;
  object.font.face = faceName != nullptr ? faceName : "";
  return static_cast<HFONT>(platform::AddObject(std::move(object)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  GdiObject object(GdiKind::Brush);
  object.brush.color = color & 0x00FFFFFF;
  return static_cast<HBRUSH>(platform::AddObject(std::move(object)));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  GdiObject object(GdiKind::Pen);
  object.pen.style = style;
  object.pen.width = width;
  object.pen.color = color & 0x00FFFFFF;
  return static_cast<HPEN>(platform::AddObject(std::move(object)));
}

BOOL DeleteObject(HGDIOBJ handle) {
  auto& gdi = platform::Gdi();
  const GdiObject* object = platform::FindObject(handle);
  if (object == nullptr) return FALSE;
  if (object->stock) return TRUE;
  for (const auto& [value, dc] : gdi.dcs) {
    if (dc.pen == handle || dc.brush == handle || dc.font == handle) return FALSE;
  }
  gdi.objects.erase(platform::HandleValue(handle));
  gdi.ForgetLookups();
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) {
  Dc* found = platform::FindDc(dc);
  const GdiObject* object = platform::FindObject(handle);
  if (found == nullptr || object == nullptr) return nullptr;
  HGDIOBJ* slot = object->kind == GdiKind::Pen     ? &found->pen
                  : object->kind == GdiKind::Brush ? &found->brush
                                                   : &found->font;
  HGDIOBJ previous = *slot;
  *slot = handle;
  if (object->kind == GdiKind::Pen) found->penColor = object->pen.color;
  return previous;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Dc* found = platform::FindDc(dc);
  COLORREF color = 0;
  if (found == nullptr || rect == nullptr || !platform::BrushColor(brush, &color)) return 0;
  const platform::Target* drawn = platform::TargetOf(*found);
  if (drawn == nullptr) return 0;
  const platform::Target& target = *drawn;
  // Right and bottom edges are outside the rectangle.
  const LONG left = std::max(rect->left + target.origin.x, target.clip.left);
  const LONG top = std::max(rect->top + target.origin.y, target.clip.top);
  const LONG right = std::min(rect->right + target.origin.x, target.clip.right);
  const LONG bottom = std::min(rect->bottom + target.origin.y, target.clip.bottom);
  if (left >= right || top >= bottom) return 1;
  const RECT filled{left, top, right, bottom};
  std::optional<platform::SolidFill>& last = platform::Gdi().lastFill;
  if (last && last->top == target.top && last->color == color && last->rect.left == left &&
      last->rect.top == top && last->rect.right == right && last->rect.bottom == bottom) {
    platform::Surface& surface = *target.surface;
    platform::Changes changes;
    for (size_t index : last->changed) {
      COLORREF& pixel = surface.pixels[index];
      if (pixel == color) continue;
      pixel = color;
      changes.Add(static_cast<LONG>(index % surface.width), static_cast<LONG>(index / surface.width));
    }
    changes.ApplyTo(surface);
    last->changed.clear();
    return 1;
  }
  // Another fill over the block may leave it one colour no more.
  last.reset();
  for (LONG y = top; y < bottom; ++y) platform::FillSpan(*target.surface, y, left, right, color);
  last = platform::SolidFill{target.top, filled, color, {}};
  return 1;
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
  Dc* found = platform::FindDc(dc);
  if (found == nullptr) return FALSE;
  if (previous != nullptr) *previous = found->position;
  found->position = {x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  Dc* found = platform::FindDc(dc);
  if (found == nullptr) return FALSE;
  const POINT from = found->position;
  found->position = {x, y};
  const platform::Target* drawn = platform::TargetOf(*found);
  if (drawn == nullptr) return TRUE;
  const platform::Target& target = *drawn;
  const COLORREF color = found->penColor;
  COLORREF* pixels = target.surface->pixels.data();
  const LONG width = target.surface->width;
  const RECT clip = target.clip;

  // Bresenham from the current position, in surface coordinates; the end
  // point is not drawn, so joined segments set each shared point once.
  LONG x0 = from.x + target.origin.x;
  LONG y0 = from.y + target.origin.y;
  const LONG x1 = x + target.origin.x;
  const LONG y1 = y + target.origin.y;
  const LONG dx = std::abs(x1 - x0);
  const LONG dy = -std::abs(y1 - y0);
  const LONG sx = x0 < x1 ? 1 : -1;
  const LONG sy = y0 < y1 ? 1 : -1;
  LONG error = dx + dy;
  platform::Changes changes;
  // The last fill's block on this surface notes what the line changes in it.
  std::optional<platform::SolidFill>& last = platform::Gdi().lastFill;
  platform::SolidFill* fill = last && last->top == target.top ? &*last : nullptr;
  while (x0 != x1 || y0 != y1) {
    if (x0 >= clip.left && x0 < clip.right && y0 >= clip.top && y0 < clip.bottom) {
      const size_t index = static_cast<size_t>(y0) * width + x0;
      COLORREF& pixel = pixels[index];
      if (pixel != color) {
        pixel = color;
        changes.Add(x0, y0);
        if (fill && x0 >= fill->rect.left && x0 < fill->rect.right && y0 >= fill->rect.top &&
            y0 < fill->rect.bottom) {
          if (fill->changed.size() < platform::SolidFill::kMostChanged) {
            fill->changed.push_back(index);
          } else {
            last.reset();
            fill = nullptr;
          }
        }
      }
    }
    const LONG twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
  changes.ApplyTo(*target.surface);
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Dc* found = platform::FindDc(dc);
  const platform::Target* drawn = found != nullptr ? platform::TargetOf(*found) : nullptr;
  if (drawn == nullptr) return platform::kInvalidColor;
  const platform::Target& target = *drawn;
  const LONG sx = x + target.origin.x;
  const LONG sy = y + target.origin.y;
  if (sx < target.clip.left || sx >= target.clip.right || sy < target.clip.top || sy >= target.clip.bottom)
    return platform::kInvalidColor;
  return target.surface->pixels[static_cast<size_t>(sy) * target.surface->width + sx];
}

// Resource loading: icons from the compiled resource table, the system arrow
// cursor, and menus by name.
//
// Implemented: LoadImageA for IMAGE_ICON by resource number (the program has
// one module, so every instance handle names it), at any size; LoadCursorA
// for the system arrow; IconFromHandle; FindMenuResource.
// Not implemented: bitmaps, cursor resources, icons by string name,
// LR_LOADFROMFILE and the other load flags, which change nothing here.
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/core/handles.h"
#include "platform/core/names.h"
#include "platform/core/object_records.h"
#include "platform/core/resource_table.h"

namespace platform {
namespace {

// Icons live until the process ends, so the store is never destroyed. Their
// handles come from the layer's one handle counter, so no icon handle is ever
// a window's or a GDI object's. The same icon at the same size is decoded
// once and keeps its handle.
class IconStore {
 public:
  HICON Keep(Icon icon) {
    HICON handle = MakeHandle<HICON>();
    icons_.emplace(HandleValue(handle), std::make_unique<Icon>(std::move(icon)));
    return handle;
  }

  const Icon* Find(HICON handle) const {
    auto it = icons_.find(HandleValue(handle));
    return it != icons_.end() ? it->second.get() : nullptr;
  }

  std::map<std::tuple<int, int, int>, HICON> byResource;
  HICON arrow = nullptr;

 private:
  std::unordered_map<uintptr_t, std::unique_ptr<Icon>> icons_;
};

IconStore& Store() {
  static IconStore* const store = new IconStore;
  return *store;
}

// The classic arrow, tip at the top-left pixel: 'X' black edge, 'o' white.
Icon DrawArrow() {
  static constexpr const char* kRows[] = {
      "X",         "XX",        "XoX",        "XooX",        "XoooX",     "XooooX",   "XoooooX",
      "XooooooX",  "XoooooooX", "XooooooooX", "XoooooXXXXX", "XooXooX",   "XoX XooX", "XX  XooX",
      "X    XooX", "     XooX", "      XooX", "      XooX",  "       XX",
  };
  Icon arrow;
  arrow.width = 32;
  arrow.height = 32;
  arrow.rgba.assign(size_t{4} * 32 * 32, 0);
  int y = 0;
  for (const char* row : kRows) {
    for (int x = 0; row[x] != '\0'; ++x) {
      if (row[x] == ' ') continue;
      uint8_t level = row[x] == 'o' ? 255 : 0;
      uint8_t* px = &arrow.rgba[size_t{4} * (size_t{static_cast<uint32_t>(y)} * 32 + x)];
      px[0] = px[1] = px[2] = level;
      px[3] = 255;
    }
    ++y;
  }
  return arrow;
}

}  // namespace

const Icon* IconFromHandle(HICON icon) { return Store().Find(icon); }

const Menu* FindMenuResource(const char* name) {
  if (name == nullptr) return nullptr;
  // A menu given by number is stored under "#number".
  // Appended, not "#" + string: GCC 12 at -O3 warns falsely (-Wrestrict).
  std::string wanted = IS_INTRESOURCE(name)
                           ? std::string("#").append(std::to_string(reinterpret_cast<ULONG_PTR>(name)))
                           : name;
  for (const MenuResource& menu : CompiledResources().menus) {
    if (SameName(menu.name, wanted.c_str())) return &menu.menu;
  }
  return nullptr;
}

}  // namespace platform

HANDLE LoadImageA(HINSTANCE, LPCSTR name, UINT type, int cx, int cy, UINT) {
  using namespace platform;
  if (cx < 0 || cy < 0 || (type != IMAGE_ICON && type != IMAGE_BITMAP && type != IMAGE_CURSOR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const IconResource* found = nullptr;
  if (type == IMAGE_ICON && name != nullptr && IS_INTRESOURCE(name)) {
    int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
    for (const IconResource& icon : CompiledResources().icons) {
      if (icon.id == id) found = &icon;
    }
  }
  if (found == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  IconStore& store = Store();
  auto key = std::make_tuple(found->id, cx, cy);
  if (auto it = store.byResource.find(key); it != store.byResource.end()) return it->second;
  Icon icon;
  if (!DecodeIco(found->data, found->size, cx, cy, &icon)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HICON handle = store.Keep(std::move(icon));
  store.byResource.emplace(key, handle);
  return handle;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  using namespace platform;
  // The program's own module holds no cursors; only the system arrow exists.
  if (instance != nullptr || name != IDC_ARROW) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  IconStore& store = Store();
  if (store.arrow == nullptr) store.arrow = store.Keep(DrawArrow());
  return store.arrow;
}

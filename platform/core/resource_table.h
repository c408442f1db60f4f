// The program's compiled resources. The resource compiler (tools/rc) turns the
// resource script into a source file that defines CompiledResources().
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/object_records.h"

namespace platform {

struct IconResource {
  int id = 0;                           // the icon group's number
  const unsigned char* data = nullptr;  // the .ico file's bytes
  size_t size = 0;
};

struct MenuResource {
  std::string name;  // matched without regard to case
  Menu menu;
};

struct ResourceTable {
  std::vector<IconResource> icons;
  std::vector<MenuResource> menus;
};

const ResourceTable& CompiledResources();

// Decodes the best image of an .ico file for the size asked for; false when
// the data is not an icon the layer can read (BMP-based, 1 to 32 bits, or PNG
// is not required).
bool DecodeIco(const unsigned char* data, size_t size, int width, int height, Icon* out);

// The menu of that name, or null.
const Menu* FindMenuResource(const char* name);

}  // namespace platform

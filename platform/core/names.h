// Names the layer looks up as Win32 does, without regard to case: window
// classes and resources.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

namespace platform {

inline bool SameName(const std::string& a, const char* b) {
  const size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace platform

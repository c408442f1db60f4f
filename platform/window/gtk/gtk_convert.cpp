// Text, pattern, path and style conversions for the GTK backend.
// Implements: '&' mnemonics, UTF-8 display text, Win32-style filter patterns,
// the Save As starting place, per-control CSS.
// Leaves out: code-page conversion (the program's bytes are taken as UTF-8 or
// the file-name encoding), Win32 font widths and character sets.
#include "platform/window/gtk/gtk_convert.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "platform/window/gtk/gtk_handles.h"

namespace platform::gtk {

namespace {

bool GlobMatch(const char* p, const char* n) {
  // Iterative wildcard match: on a mismatch, retry from the last '*' with
  // one more character of the name swallowed.
  const char* starP = nullptr;
  const char* starN = nullptr;
  while (*n) {
    if (*p == '*') {
      starP = ++p;
      starN = n;
    } else if (*p == '?' || (*p && g_ascii_tolower(*p) == g_ascii_tolower(*n))) {
      ++p;
      ++n;
    } else if (starP) {
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

bool MatchesOnePattern(const std::string& pattern, const std::string& name) {
  if (pattern.empty()) return false;
  if (GlobMatch(pattern.c_str(), name.c_str())) return true;
  // "*.*" and "name.*" also take names that have no extension at all.
  const std::string dotStar = ".*";
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, dotStar) == 0 &&
      name.find('.') == std::string::npos) {
    return GlobMatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  }
  return false;
}

std::string Trim(const std::string& s) {
  const size_t begin = s.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  const size_t end = s.find_last_not_of(' ');
  return s.substr(begin, end - begin + 1);
}

std::string CssString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool IsClassicDialogFace(const std::string& face) {
  return face.empty() || g_ascii_strcasecmp(face.c_str(), "MS Sans Serif") == 0 ||
         g_ascii_strcasecmp(face.c_str(), "MS Shell Dlg") == 0 ||
         g_ascii_strcasecmp(face.c_str(), "System") == 0;
}

}  // namespace

std::string MnemonicLabel(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      } else if (i + 1 < text.size()) {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

std::string PlainLabel(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string DisplayText(const std::string& bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  GText valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.get();
}

std::string DisplayPath(const std::string& bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  GText shown(g_filename_display_name(bytes.c_str()));
  return shown.get();
}

bool MatchesFilterPattern(const std::string& patterns, const std::string& name) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    if (MatchesOnePattern(Trim(patterns.substr(start, end - start)), name)) return true;
    start = end + 1;
  }
  return false;
}

InitialLocation SplitInitialPath(const std::string& path,
                                 const std::function<bool(const std::string&)>& isFolder) {
  InitialLocation where;
  if (path.empty()) return where;
  const size_t slash = path.rfind('/');
  where.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (path[0] == '/') {
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (isFolder(folder)) where.folder = folder;
  }
  return where;
}

std::string ControlCss(const char* node, const Font* font, const std::string& desktopSans) {
  std::string css = std::string(node) + " { min-height: 0; min-width: 0; ";
  // A little horizontal room keeps an entry's text off its frame; the other
  // controls draw edge to edge like their classic counterparts.
  css += std::string(node) == "entry" ? "padding: 0 2px; " : "padding: 0; ";
  if (font) {
    const std::string family =
        IsClassicDialogFace(font->face) ? CssString(desktopSans) : CssString(font->face);
    css += "font-family: " + family + ", sans-serif; ";
    if (font->height != 0) css += "font-size: " + std::to_string(std::abs(font->height)) + "px; ";
    const int weight = font->weight <= 0 ? FW_NORMAL : std::clamp((font->weight + 50) / 100 * 100, 100, 900);
    css += "font-weight: " + std::to_string(weight) + "; ";
    css += font->italic ? "font-style: italic; " : "font-style: normal; ";
    if (font->underline || font->strikeOut) {
      css += "text-decoration-line:";
      if (font->underline) css += " underline";
      if (font->strikeOut) css += " line-through";
      css += "; ";
    }
  }
  return css + "}\n";
}

}  // namespace platform::gtk

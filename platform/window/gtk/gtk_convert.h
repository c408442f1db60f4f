// Conversions between the Win32 program's conventions and GTK's, kept free of
// widgets so they can be checked without a display.
#pragma once

#include <functional>
#include <string>

#include "platform/core/object_records.h"

namespace platform::gtk {

// A Win32 label ('&' marks the mnemonic, "&&" is a literal '&') as a GTK
// mnemonic label ('_' marks it, "__" is a literal '_').
std::string MnemonicLabel(const std::string& text);

// The label as shown without any mnemonic marker.
std::string PlainLabel(const std::string& text);

// Program text bytes as valid UTF-8 for a widget; invalid sequences become
// U+FFFD. Paths go through the file-name encoding instead.
std::string DisplayText(const std::string& bytes);
std::string DisplayPath(const std::string& bytes);

// Whether a file name matches a filter pattern list as the Save As dialog
// reads it: patterns separated by ';', '*' and '?' wildcards, ASCII case
// ignored, and a trailing ".*" also matching a name without a dot.
bool MatchesFilterPattern(const std::string& patterns, const std::string& name);

// Where the Save As dialog starts for the caller's initial path: an absolute
// path in an existing folder gives that folder and the name; any other path
// gives only the name.
struct InitialLocation {
  std::string folder;  // empty: the toolkit's choice
  std::string name;
};
InitialLocation SplitInitialPath(const std::string& path,
                                 const std::function<bool(const std::string&)>& isFolder);

// The style sheet of one control: GTK's minimum sizes and paddings removed so
// the control keeps the size the program gave it, plus the control's font.
// `node` is the control's CSS node name; `desktopSans` is the family that
// stands in for the classic dialog faces.
std::string ControlCss(const char* node, const Font* font, const std::string& desktopSans);

}  // namespace platform::gtk

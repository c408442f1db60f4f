// The preprocessor of resource scripts: comments, #include, #define and
// conditionals, with object-like macros expanded in the script's tokens.
#pragma once

#include <filesystem>

#include "tools/rc/tokens.h"

namespace rc {

// Reads the script at `path` with everything it includes and returns its
// tokens. Included files named .h, .hpp or .c contribute only their
// directives, so a header shared with C++ code may hold declarations too.
// Besides the script's own macros, RC_INVOKED and the LANG_/SUBLANG_ names of
// the languages below are defined.
TokenStream Preprocess(const std::filesystem::path& path);

}  // namespace rc

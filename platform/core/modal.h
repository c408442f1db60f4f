// What the core's modal boxes tell a backend beyond the request.
#pragma once

#include <string>

namespace platform {

// The text of the innermost message box now up, exactly as the program
// passed it (its "\n\r" line breaks unchanged); empty when no box is up. A
// test backend records it so tests can compare against the program's own
// strings.
const std::string& MessageBoxTextAsPassed();

}  // namespace platform

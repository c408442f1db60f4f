// The options the program answers before any window system starts.
#pragma once

// Handles --help and --version, and rejects any other argument. Returns the
// exit status when the program is done, or -1 when it goes on to its window.
int HandleCommandLine(int argc, const char* const* argv);

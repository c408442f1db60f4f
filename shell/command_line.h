// The options the program answers before any window system starts.
#pragma once

// Answers a first argument of --help or --version; anything else is left to
// the window, which ignores it. Returns the exit status when the program is
// done, or -1 when it goes on to its window.
int HandleCommandLine(int argc, const char* const* argv);

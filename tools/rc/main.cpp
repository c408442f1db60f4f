// tindrel_rc SCRIPT.rc OUTPUT.cpp: compiles the resource script into a C++
// source file. Faults are reported as "file:line: error: ..." with exit code 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "tools/rc/rc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tindrel_rc SCRIPT.rc OUTPUT.cpp\n";
    return 2;
  }
  std::filesystem::path script = argv[1];
  std::filesystem::path output = argv[2];
  try {
    rc::Script compiled = rc::CompileScript(script);
    // Written beside the target and renamed, so that a failed run never leaves
    // a half-written source for the build to pick up.
    std::filesystem::path partial = output;
    partial += ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      rc::WriteSource(compiled, script.filename().string(), out);
      out.flush();
      if (!out) {
        std::cerr << partial.string() << ": error: cannot write the output\n";
        std::filesystem::remove(partial);
        return 1;
      }
    }
    std::error_code error;
    std::filesystem::rename(partial, output, error);
    if (error) {
      std::cerr << output.string() << ": error: " << error.message() << "\n";
      std::filesystem::remove(partial);
      return 1;
    }
  } catch (const rc::CompileError& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}

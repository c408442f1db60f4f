// The resource compiler: reads a resource script with the icon groups and menus
// it defines, and writes them as a C++ source file that defines
// platform::CompiledResources().
#pragma once

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

struct Location {
  std::string file;
  int line = 0;
};

// Every fault in the input is reported as one of these, naming the file and
// line where it was found.
class CompileError : public std::runtime_error {
 public:
  CompileError(const Location& where, const std::string& message);
  const Location& where() const { return where_; }
  const std::string& message() const { return message_; }

 private:
  Location where_;
  std::string message_;
};

struct MenuItem {
  std::string text;
  unsigned id = 0;
  bool separator = false;
  bool popup = false;
  std::vector<MenuItem> items;
};

struct IconGroup {
  unsigned id = 0;
  unsigned language = 0;  // LANGID: sublanguage << 10 | primary language
  std::string file;       // as written in the script
  std::vector<unsigned char> bytes;
  Location where;
};

struct MenuDef {
  std::string name;  // upper-cased, as the resource compiler stores names
  unsigned language = 0;
  std::vector<MenuItem> items;
  Location where;
};

struct Script {
  std::vector<IconGroup> icons;
  std::vector<MenuDef> menus;
};

// Reads the script and everything it includes. Throws CompileError.
Script CompileScript(const std::filesystem::path& path);

// Writes the C++ source that embeds the script's resources.
void WriteSource(const Script& script, const std::string& scriptName, std::ostream& out);

}  // namespace rc

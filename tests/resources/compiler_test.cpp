// The resource compiler: what it reads from good scripts, where and how it
// reports bad ones, and the program's own script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/rc/rc.h"

namespace {

namespace fs = std::filesystem;

// One line per resource, menus as nested brackets: "P" popups, "S"
// separators, items as text=id.
std::string Items(const std::vector<rc::MenuItem>& items) {
  // An empty list gives an empty string, so a popup without items shows as P"b"[].
  std::string out;
  for (const rc::MenuItem& item : items) {
    if (!out.empty()) out += " ";
    if (item.separator) {
      out += "S";
    } else if (item.popup) {
      out += "P\"" + item.text + "\"[" + Items(item.items) + "]";
    } else {
      out += "\"" + item.text + "\"=" + std::to_string(item.id);
    }
  }
  return out;
}

// Lists the icons before the menus, whatever their order in the script, with the language as four
// hex digits: LANGUAGE 7, 1 shows as 0407. A menu without items still leaves a space before its
// line break, which the expected texts must include.
std::string Summary(const rc::Script& script) {
  std::string out;
  char language[8];
  for (const rc::IconGroup& icon : script.icons) {
    std::snprintf(language, sizeof language, "%04X", icon.language);
    out += "icon " + std::to_string(icon.id) + " " + language + " " + icon.file + " " +
           std::to_string(icon.bytes.size()) + "\n";
  }
  for (const rc::MenuDef& menu : script.menus) {
    std::snprintf(language, sizeof language, "%04X", menu.language);
    out += "menu " + menu.name + " " + language + " " + Items(menu.items) + "\n";
  }
  return out;
}

// The smallest well-formed icon directory: one 1x1 image of 48 bytes.
std::string TinyIco() {
  // Built from a list of values because the zeros would end a C string literal early. The 22 bytes
  // here and the 48 zeros after them make 70, the size the expected summaries give for a.ico.
  std::string bytes = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 48, 0, 0, 0, 22, 0, 0, 0};
  return bytes + std::string(48, '\0');
}

// Each test gets its own scratch folder, with a usable a.ico next to the scripts so that they can
// refer to it by bare name.
class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tindrel-rc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    Write("a.ico", TinyIco());
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The temporary stream closes at the end of the statement, so the whole text is on file before
  // the compiler opens it. Writing a name again replaces the earlier contents, which lets each
  // case bring its own res.h.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // Every script goes to test.rc, the name the expected faults refer to. A CompileError passes
  // through to the caller.
  rc::Script Compile(const std::string& script) {
    Write("test.rc", script);
    return rc::CompileScript(dir_ / "test.rc");
  }

  fs::path dir_;
};

// The header text becomes res.h, which the script includes, and expected is the exact text Summary
// must return.
struct GoodCase {
  const char* name;
  const char* header;
  const char* script;
  const char* expected;
};

// In the second case BASE is 0x10 and RC_INVOKED counts as defined, so LATE is 16 + 2 = 18 and
// BASE | 1 is 17. It also shows that a menu's name is upper-cased, a doubled quote becomes one,
// and a resource without a LANGUAGE line gets 0000.
TEST_F(CompilerTest, ReadsWellFormedScripts) {
  const GoodCase cases[] = {
      {"header names, language, icon and menu", "#define IDI_A 500\n#define IDM_GO 7\n",
       "#include \"res.h\"\n"
       "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n"
       "IDI_A ICON \"a.ico\"\n"
       "Main MENU\nBEGIN\n  POPUP \"&File\"\n  BEGIN\n    MENUITEM \"&Go\", IDM_GO\n"
       "    MENUITEM SEPARATOR\n  END\nEND\n",
       "icon 500 0409 a.ico 70\nmenu MAIN 0409 P\"&File\"[\"&Go\"=7 S]\n"},
      {"braces, lower-case keywords, comments and options",
       "/* shared */\n#pragma once\n#ifndef BASE\n#define BASE 0x10\n#endif\n"
       "#ifdef RC_INVOKED\n#define LATE (BASE + 2)\n#else\n#define LATE 99\n#endif\n"
       "int declarations_are_ignored(void);\n",
       "#include \"res.h\" // names\n"
       "/* two\n   lines */ 9 icon discardable \"a.ico\"\n"
       "m menu { popup \"P\" { menuitem \"Say \"\"hi\"\"\\tnow\", LATE } menuitem \"Top\", BASE | 1 }\n",
       "icon 9 0000 a.ico 70\nmenu M 0000 P\"P\"[\"Say \"hi\"\tnow\"=18] \"Top\"=17\n"},
      {"nested and empty popups, continued define, byte order mark", "#define ID \\\n  3\n",
       "\xEF\xBB\xBF#include \"res.h\"\r\nLANGUAGE 7, 1\nX MENU BEGIN POPUP \"a\" BEGIN POPUP \"b\" BEGIN "
       "END "
       "MENUITEM \"c\", ID END END\nY MENU BEGIN END\n",
       "menu X 0407 P\"a\"[P\"b\"[] \"c\"=3]\nmenu Y 0407 \n"},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write("res.h", c.header);
    // Catching inside the loop turns a rejected script into a failure of that case alone, and the
    // remaining cases still run.
    try {
      EXPECT_EQ(Summary(Compile(c.script)), c.expected);
    } catch (const rc::CompileError& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

// Lines count from 1. The message is only a fragment the real one must contain, so entries such as
// "(first at" can stop before a path that differs from run to run.
struct BadCase {
  const char* script;
  const char* file;  // where the fault is, "test.rc" or "res.h"
  int line;
  const char* message;
};

TEST_F(CompilerTest, ReportsFaultsWithFileAndLine) {
  Write("res.h", "#define IDM_GO 1\n#define OPEN (\n#if 1\n");
  Write("guarded.h", "#define IDM_GO 1\n");
  Write("junk.ico", "GIF89a and more");
  const BadCase cases[] = {
      {"#include \"guarded.h\"\nM MENU\nBEGIN\n MENUITEM \"a\", IDM_STOP\nEND\n", "test.rc", 4,
       "'IDM_STOP' is not defined"},
      {"M MENU\nBEGIN\n POPUP \"a\"\n BEGIN\n  MENUITEM \"b\", 1\n END\n", "test.rc", 6,
       "menu M ends without END for the BEGIN at line 2"},
      {"1 DIALOG \"x\"\n", "test.rc", 1, "resource type 'DIALOG' is not supported"},
      {"\n1 ICON \"missing.ico\"\n", "test.rc", 2, "cannot open icon file"},
      {"1 ICON \"junk.ico\"\n", "test.rc", 1, "icon file 'junk.ico': not an icon file"},
      {"APP ICON \"a.ico\"\n", "test.rc", 1, "icon 'APP' needs a number"},
      {"1 ICON \"a.ico\"\n\n1 ICON \"a.ico\"\n", "test.rc", 3, "icon 1 is defined twice (first at"},
      {"M MENU BEGIN\n MENUITEM \"a, 1\nEND\n", "test.rc", 2, "string is not closed on this line"},
      {"M MENU BEGIN\n MENUITEM \"a\", 1, CHECKED\nEND\n", "test.rc", 2,
       "menu option CHECKED is not supported"},
      {"M MENU BEGIN\n MENUITEM \"a\" 1\nEND\n", "test.rc", 2,
       "expected ',' and a command number after the item's text, found number 1"},
      {"M MENU BEGIN\n MENUITEM \"a\", 70000\nEND\n", "test.rc", 2, "command number 70000 is out of range"},
      {"M MENU BEGIN\n ITEM \"a\", 1\nEND\n", "test.rc", 2,
       "expected MENUITEM, POPUP or END in menu M, found 'ITEM'"},
      {"M MENU\n\"a\"\n", "test.rc", 2, "expected BEGIN or '{' to open menu M"},
      {"/* never\nclosed\n", "test.rc", 1, "comment is not closed"},
      {"#include \"nothere.h\"\n", "test.rc", 1, "cannot open"},
      {"#if 0\n", "test.rc", 1, "#if has no matching #endif"},
      {"#define X 1\n#define X 2\n", "test.rc", 2, "'X' redefined (first defined at"},
      {"#define F(a) a\nM MENU BEGIN MENUITEM \"a\", F(1) END\n", "test.rc", 2,
       "function-like macro 'F' is not supported"},
      {"LANGUAGE LANG_ENGLISH\n", "test.rc", 1, "expected ',' between the language and the sublanguage"},
      {"M MENU BEGIN MENUITEM \"a\", 1 @ END\n", "test.rc", 1, "unexpected character '@'"},
      {"#include \"res.h\"\n", "res.h", 3, "#if has no matching #endif"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      rc::Script script = Compile(c.script);
      ADD_FAILURE() << "compiled: " << Summary(script);
    } catch (const rc::CompileError& error) {
      // Only the file name is compared, because the folder's name is random.
      EXPECT_EQ(fs::path(error.where().file).filename().string(), c.file);
      EXPECT_EQ(error.where().line, c.line);
      EXPECT_NE(error.message().find(c.message), std::string::npos) << error.message();
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that what() begins with this file, line and "error:" prefix.
      std::string prefix = fs::path(error.where().file).string() + ":" + std::to_string(c.line) + ": error: ";
      EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
    }
  }
}

// Errors are merged into the returned output. The status is the raw one from pclose, to be read
// with WIFEXITED and WEXITSTATUS; if the pipe cannot be opened, it keeps the caller's value and
// the returned text says so.
std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  *status = pclose(pipe);
  return output;
}

// The build runs the executable: it must fail loudly and leave no output
// behind, or succeed with a source that defines the table.
TEST_F(CompilerTest, ExecutableExitsNonZeroOnFaultsAndWritesSourceOtherwise) {
  // Both runs share this path, so the faulty script must go first: after the good run the file
  // would exist anyway.
  fs::path output = dir_ / "out.cpp";
  Write("bad.rc", "M MENU\nBEGIN\n MENUITEM \"a\", NOPE\nEND\n");
  int status = 0;
  std::string message =
      RunCommand(std::string(TINDREL_RC) + " " + (dir_ / "bad.rc").string() + " " + output.string(), &status);
  // The exit code means something only if the process ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Comparing the whole output also shows that nothing else was printed on either stream.
  EXPECT_EQ(message, (dir_ / "bad.rc").string() + ":3: error: 'NOPE' is not defined\n");
  EXPECT_FALSE(fs::exists(output));

  Write("good.rc", "7 ICON \"a.ico\"\nM MENU { MENUITEM \"a\", 1 }\n");
  message = RunCommand(std::string(TINDREL_RC) + " " + (dir_ / "good.rc").string() + " " + output.string(),
                       &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << message;
  std::ifstream in(output);
  std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // These are literal pieces of the generated source, so a change in how the compiler formats it
  // must be repeated here.
  EXPECT_NE(source.find("const ResourceTable& CompiledResources()"), std::string::npos);
  EXPECT_NE(source.find("IconResource{7, kIcon0, sizeof kIcon0}"), std::string::npos);
}

// Reads n bytes, at most 4, as a little-endian number. It starts from the last byte so that the
// first ends up lowest: the bytes 0, 1 give 256. The caller must make sure that at + n lies within
// the vector.
uint32_t Le(const std::vector<unsigned char>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

TEST(ProgramScript, HoldsTheMenuAndFiveSingleImage256ColourIcons) {
  rc::Script script = rc::CompileScript(fs::path(TINDREL_RESOURCES_DIR) / "tindrel.rc");
  ASSERT_EQ(script.menus.size(), 1u);
  EXPECT_EQ(script.menus[0].name, "FIRSTMENU");
  EXPECT_EQ(script.menus[0].language, 0x0409u);
  // This fixes the texts, the order and the command numbers, so any menu change in tindrel.rc
  // needs the same change here.
  EXPECT_EQ(Items(script.menus[0].items),
            "P\"&File\"[\"Specify &FileName\"=1 \"&Start recording\"=2 S \"E&xit\"=3] "
            "P\"&Help\"[\"&How to use\"=4 \"&About\"=5]");

  struct Expected {
    unsigned id;
    unsigned size;
  };
  const Expected expected[] = {{500, 32}, {9000, 16}, {9001, 16}, {9002, 16}, {9003, 16}};
  ASSERT_EQ(script.icons.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const rc::IconGroup& icon = script.icons[i];
    SCOPED_TRACE(icon.file);
    EXPECT_EQ(icon.id, expected[i].id);
    EXPECT_EQ(icon.language, 0x0409u);
    const std::vector<unsigned char>& b = icon.bytes;
    // The 6-byte directory header and one 16-byte entry make 22, and the image's own header takes
    // 40 more. The fixed offsets read below depend on this check.
    ASSERT_GE(b.size(), 22u + 40u);
    EXPECT_EQ(Le(b, 4, 2), 1u) << "one image per group";
    EXPECT_EQ(b[6], expected[i].size);
    EXPECT_EQ(b[7], expected[i].size);
    EXPECT_EQ(Le(b, 12, 2), 8u) << "8 bits per pixel";
    // The entry says where its image starts. That offset comes from the file, so it is checked
    // before the image's header is read through it.
    size_t image = Le(b, 18, 4);
    ASSERT_LE(image + 40, b.size());
    // The depth stands both in the directory entry and in the image's header, and both must say 8.
    EXPECT_EQ(Le(b, image + 14, 2), 8u);
    EXPECT_EQ(Le(b, image + 16, 4), 0u) << "uncompressed";
    // A count of 0 stands for the full palette of the depth, which is 256 colours at 8 bits, so
    // either value is right.
    uint32_t colours = Le(b, image + 32, 4);
    EXPECT_TRUE(colours == 0 || colours == 256) << colours;
  }
}

}  // namespace

/*
 * Checks the conversions between Win32-style strings and what GTK widgets and file dialogs take,
 * using plain strings and no window. Most tests walk a table of inputs and expected results, and
 * each failure prints its input, so one bad row does not hide the rows after it. The tests share
 * no state and can run in any order.
 */
#include "platform/window/gtk/gtk_convert.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <set>

namespace platform::gtk {
namespace {

// A doubled ampersand stands for a literal one, and a lone one at the end is dropped. GTK reads a
// single underscore as the mnemonic mark, so snake_case must become snake__case to show its
// underscore.
TEST(GtkConvert, MenuLabelsTurnAmpersandsIntoMnemonics) {
  const struct {
    const char* win32;
    const char* mnemonic;
    const char* plain;
  } cases[] = {
      {"&File", "_File", "File"},
      {"Specify &FileName", "Specify _FileName", "Specify FileName"},
      {"E&xit", "E_xit", "Exit"},
      {"Salt && Pepper", "Salt & Pepper", "Salt & Pepper"},
      {"snake_case", "snake__case", "snake_case"},
      {"trailing&", "trailing", "trailing"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MnemonicLabel(c.win32), c.mnemonic) << c.win32;
    EXPECT_EQ(PlainLabel(c.win32), c.plain) << c.win32;
  }
}

TEST(GtkConvert, TextForWidgetsIsAlwaysValidUtf8) {
  // The literal is split before the e because a hex escape takes every hex digit that follows, so
  // \x9fe would be read as one escape.
  EXPECT_EQ(DisplayText("Gr\xc3\xb6\xc3\x9f"
                        "e"),
            "Gr\xc3\xb6\xc3\x9f"
            "e");
  // Neither input is valid UTF-8: \xe9 opens a sequence that never continues, and \xff and \xfe
  // occur in no sequence.
  for (const std::string& bytes : {std::string("caf\xe9"), std::string("/tmp/\xff\xfe.wav")}) {
    for (const std::string& shown : {DisplayText(bytes), DisplayPath(bytes)}) {
      EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr)) << shown;
      // An empty string is valid UTF-8 too, so the check above would not notice text that was
      // dropped altogether.
      EXPECT_FALSE(shown.empty());
    }
  }
  EXPECT_EQ(DisplayPath("/tmp/x.wav"), "/tmp/x.wav");
}

// Case is ignored and the whole name must match: a*b*c rejects aXbYcZ because the Z is left over.
// A final .* also accepts a name without a dot, so take.* matches take but not takes.
TEST(GtkConvert, FilterPatternsFollowTheSaveDialogsRules) {
  const struct {
    const char* patterns;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.wav", "take.wav", true},     {"*.wav", "TAKE.WAV", true},    {"*.wav", "take.wave", false},
      {"*.wav", "wav", false},         {"*.wav", ".wav", true},        {"*.*", "take.wav", true},
      {"*.*", "README", true},         {"*.*", ".hidden", true},       {"take.*", "take", true},
      {"take.*", "takes", false},      {"*.wav;*.aif", "x.aif", true}, {"*.wav; *.aif", "x.aif", true},
      {"*.wav;*.aif", "x.mp3", false}, {"?.wav", "a.wav", true},       {"?.wav", "ab.wav", false},
      {"a*b*c", "aXbYbZc", true},      {"a*b*c", "aXbYcZ", false},     {"", "anything", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesFilterPattern(c.patterns, c.name), c.matches) << c.patterns << " / " << c.name;
  }
}

TEST(GtkConvert, InitialPathGivesFolderOnlyWhenItExists) {
  const std::set<std::string> folders = {"/", "/home/ann", "/home/ann/Music"};
  // Stands in for the file system, so the results do not depend on the machine's folders.
  auto isFolder = [&](const std::string& path) { return folders.count(path) > 0; };
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"", "", ""},
      {"/home/ann/Music/take one.wav", "/home/ann/Music", "take one.wav"},
      {"/gone/away/take.wav", "", "take.wav"},
      {"take.wav", "", "take.wav"},
      {"sub/take.wav", "", "take.wav"},
      {"/take.wav", "/", "take.wav"},
      {"/home/ann/", "/home/ann", ""},
  };
  for (const auto& c : cases) {
    const InitialLocation where = SplitInitialPath(c.path, isFolder);
    // An unknown folder comes back empty while the name survives: /gone/away/take.wav still gives
    // take.wav.
    EXPECT_EQ(where.folder, c.folder) << c.path;
    EXPECT_EQ(where.name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace platform::gtk

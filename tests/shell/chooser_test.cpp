// The Save As dialog that sets the output path, and the edit box that only
// shows it.
#include "shell/controls.h"
#include "tests/shell/shell_fixture.h"

namespace shell_test {
namespace {

using ChooserTest = ShellTest;

// Compared as a whole after the first opening, so an added flag fails the test just as a dropped
// one does.
constexpr DWORD kChooserFlags = OFN_LONGNAMES | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;

TEST_F(ChooserTest, FirstOpeningOffersTheWaveFilterAndShowsTheChoice) {
  StartProgram();
  const OPENFILENAMEA& chooser = g_app.chooser;
  EXPECT_EQ(chooser.lStructSize, sizeof(OPENFILENAMEA));
  EXPECT_EQ(chooser.hwndOwner, g_app.mainWindow);
  EXPECT_EQ(chooser.hInstance, g_app.instance);
  // Compares addresses, not text: the dialog writes straight into the program's path buffer, and
  // nMaxFile below gives the room it has.
  EXPECT_EQ(chooser.lpstrFile, g_app.outputPath);
  EXPECT_EQ(chooser.nMaxFile, 260u);
  EXPECT_EQ(chooser.nFilterIndex, 0u);
  // The list ends with two NULs, the written one and the literal's own. The strings hold NULs
  // inside, so memcmp over the full sizeof is needed where a string compare would stop after the
  // first name.
  constexpr char kFilter[] = "Wave Files (*.wav)\0*.wav\0All Files (*.*)\0*.*\0";
  ASSERT_NE(chooser.lpstrFilter, nullptr);
  EXPECT_EQ(std::memcmp(chooser.lpstrFilter, kFilter, sizeof kFilter), 0);

  const std::string path = PathFor("first.wav");
  ChooseFile(path);
  EXPECT_EQ(g_app.chooser.Flags, kChooserFlags);
  ASSERT_EQ(t::SaveDialogs().size(), 1u);
  const t::SaveDialogRecord& dialog = t::SaveDialogs()[0];
  EXPECT_EQ(dialog.owner, g_app.mainWindow);
  using Filters = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(dialog.filters, (Filters{{"Wave Files (*.wav)", "*.wav"}, {"All Files (*.*)", "*.*"}}));
  // The structure held index 0 before the opening, yet the dialog shows the first filter, since
  // filters count from 1.
  EXPECT_EQ(dialog.filterIndex, 1);
  EXPECT_EQ(dialog.initialPath, "");
  EXPECT_EQ(TextOf(g_app.pathEdit), path);
  EXPECT_TRUE(t::EditScrolledToEnd(g_app.pathEdit));
}

TEST_F(ChooserTest, LaterOpeningsStartFromTheLastChoice) {
  StartProgram();
  const std::string path = PathFor("kept.wav");
  // The answer is queued before the click because the dialog runs inside the click's handling.
  t::AnswerSaveDialog(t::SaveDialogAnswer{path, 2});
  Click(g_app.chooseFileButton);
  ASSERT_STREQ(g_app.outputPath, path.c_str());

  // Cancel, then a name too long for the buffer: both leave the path alone
  // and show it again over what was typed.
  t::TypeText(g_app.pathEdit, "typed over");
  t::AnswerSaveDialog(std::nullopt);
  Click(g_app.chooseFileButton);
  EXPECT_STREQ(g_app.outputPath, path.c_str());
  EXPECT_EQ(TextOf(g_app.pathEdit), path);

  t::TypeText(g_app.pathEdit, "typed over");
  // The 300 letters alone exceed the 260-character buffer, whatever the directory.
  t::AnswerSaveDialog(t::SaveDialogAnswer{PathFor(std::string(300, 'n') + ".wav"), 1});
  Click(g_app.chooseFileButton);
  EXPECT_STREQ(g_app.outputPath, path.c_str());
  EXPECT_EQ(TextOf(g_app.pathEdit), path);
  EXPECT_TRUE(t::EditScrolledToEnd(g_app.pathEdit));

  const std::vector<t::SaveDialogRecord>& dialogs = t::SaveDialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  // Starts at 1 because the first opening had no earlier choice. The third record also proves that
  // the cancelled dialog changed neither the filter nor the path.
  for (size_t i = 1; i < dialogs.size(); ++i) {
    EXPECT_EQ(dialogs[i].filterIndex, 2) << "opening " << i;
    EXPECT_EQ(dialogs[i].initialPath, path) << "opening " << i;
  }
}

TEST_F(ChooserTest, RecordingGoesWhereTheDialogPointedAtRecord) {
  StartProgram();
  const std::string chosen = PathFor("chosen.wav");
  const std::string typed = PathFor("typed.wav");
  const std::string next = PathFor("next.wav");
  ChooseFile(chosen);
  // Typing changes only the edit box, so the recording must still go to the chosen file.
  t::TypeText(g_app.pathEdit, typed);
  Click(g_app.recordButton);
  ASSERT_EQ(g_capture.recording, 1);
  t::Capture(PatternBytes(0, 500));
  // A new choice during the recording is for the next one only.
  ChooseFile(next);
  // Continues the pattern at 500, so the 500 and 700 bytes together must read as one unbroken run
  // of 1200 in the first file.
  t::Capture(PatternBytes(500, 700));
  Click(g_app.stopButton);
  ASSERT_EQ(g_capture.recording, 0);
  ExpectWavHolding(chosen, PatternBytes(0, 1200));
  EXPECT_FALSE(std::filesystem::exists(typed));
  EXPECT_FALSE(std::filesystem::exists(next));

  // The path is taken anew at each start. Nothing is captured this time, so the second file must
  // be a valid WAV without data.
  Click(g_app.recordButton);
  Click(g_app.stopButton);
  ExpectWavHolding(next, {});
  EXPECT_FALSE(std::filesystem::exists(typed));
}

}  // namespace
}  // namespace shell_test

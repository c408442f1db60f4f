// Message boxes and the Save As dialog on the headless window system: the
// owner is disabled while they are up, and what the dialog answers reaches
// the caller's record.
#include <cstring>
#include <ostream>
#include <string>

#include "platform/core/window_backend.h"
#include "tests/platform_core/core_fixture.h"

namespace core_test {
namespace {

using ModalTest = CoreTest;

TEST_F(ModalTest, BoxDisablesItsOwnerServesTheQueueAndDropsInputToTheOwner) {
  HWND top = TopLevel();
  HWND child = Child(top, 2);
  // Clears away the messages of creation, so that what is seen later comes from the box.
  ASSERT_TRUE(t::DispatchPending());
  SetTimer(top, 1, 20, nullptr);
  // Registered in advance: the routine runs while MessageBoxA is still on the stack, and its
  // return value becomes the answer.
  t::AnswerMessageBox([&](const t::MessageBoxRecord&) {
    EXPECT_FALSE(IsWindowEnabled(top));
    PostMessageA(top, WM_USER, 0, 0);
    // A menu choice, the close box and a key for the child are all input, and all are dropped: the
    // disabled top-level window covers its child too.
    t::ChooseMenuItem(top, 4);
    t::PressCloseBox(top);
    platform::input::Post(child, WM_KEYDOWN, VK_SPACE, 0);
    // Serves the queue under the box long enough for the timer of 20 to come due once.
    EXPECT_TRUE(t::RunFor(20));
    return IDYES;
  });
  EXPECT_EQ(MessageBoxA(child, "Are you\n\rsure?", "Close", MB_YESNO | MB_ICONWARNING), IDYES);

  EXPECT_TRUE(IsWindowEnabled(top));
  EXPECT_TRUE(IsWindow(top));
  // The posted message and the timer get through, in that order. Since no WM_SYSCOMMAND arrived,
  // the window also survives the press on its close box.
  EXPECT_EQ(SeenOf({WM_USER, WM_TIMER, WM_COMMAND, WM_SYSCOMMAND, WM_KEYDOWN}),
            (std::vector<Seen>{{top, WM_USER, 0}, {top, WM_TIMER, 1}}));
  ASSERT_EQ(t::MessageBoxes().size(), 1u);
  const t::MessageBoxRecord& box = t::MessageBoxes()[0];
  EXPECT_EQ(box.owner, child);
  // The record keeps the line breaks just as the caller wrote them.
  EXPECT_EQ(box.text, "Are you\n\rsure?");
  EXPECT_EQ(box.caption, "Close");
  EXPECT_EQ(box.type, UINT{MB_YESNO | MB_ICONWARNING});
  EXPECT_FALSE(box.ownerWasEnabled);
}

TEST_F(ModalTest, BoxOverADisabledOwnerLeavesItDisabled) {
  HWND top = TopLevel();
  EnableWindow(top, FALSE);
  t::AnswerMessageBox(IDOK);
  EXPECT_EQ(MessageBoxA(top, "x", "y", MB_OK), IDOK);
  // Closing the box restores the earlier state and does not simply enable the owner.
  EXPECT_FALSE(IsWindowEnabled(top));
}

// Smaller than the 64 bytes of path_, so a write past the announced size would still land inside
// the array.
constexpr DWORD kMaxFile = 32;
// Pairs of label and pattern, each ended by a NUL. The literal's own final NUL adds the empty
// string that ends the list.
constexpr char kFilter[] = "Wave Files (*.wav)\0*.wav\0All Files (*.*)\0*.*\0";

class SaveDialogTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    owner_ = TopLevel();
    // Serves twice: as the path the dialog is first offered, and as a mark that shows whether a
    // failed call touched the buffer.
    std::strcpy(path_, "/old/path.wav");
    ofn_.lStructSize = sizeof(OPENFILENAMEA);
    ofn_.hwndOwner = owner_;
    ofn_.lpstrFilter = kFilter;
    ofn_.lpstrFile = path_;
    ofn_.nMaxFile = kMaxFile;
  }

  HWND owner_ = nullptr;
  char path_[64] = {};
  // Zeroed, so nFilterIndex starts at 0, which the filter test relies on.
  OPENFILENAMEA ofn_{};
};

TEST_F(SaveDialogTest, CancelLeavesTheBufferAndReportsNoError) {
  t::AnswerSaveDialog([&](const t::SaveDialogRecord& dialog) -> std::optional<t::SaveDialogAnswer> {
    EXPECT_FALSE(IsWindowEnabled(owner_));
    EXPECT_EQ(dialog.owner, owner_);
    EXPECT_EQ(dialog.initialPath, "/old/path.wav");
    return std::nullopt;
  });
  EXPECT_FALSE(GetSaveFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_STREQ(path_, "/old/path.wav");
  EXPECT_TRUE(IsWindowEnabled(owner_));
}

// The length counts characters without the NUL.
struct LengthCase {
  size_t length;
  bool fits;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
  *out << c.length << (c.fits ? " fits" : " does not fit");
}

class SaveDialogLengthTest : public SaveDialogTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SaveDialogLengthTest, PathMustLeaveRoomForItsNul) {
  // Three characters in front and four behind leave length - 7 for the filling: 31 gives 24 times
  // 'n'. A length below 7 would wrap around.
  std::string chosen = "/p/" + std::string(GetParam().length - 7, 'n') + ".wav";
  ASSERT_EQ(chosen.size(), GetParam().length);
  t::AnswerSaveDialog(t::SaveDialogAnswer{chosen, 1});
  EXPECT_EQ(GetSaveFileNameA(&ofn_) != FALSE, GetParam().fits);
  if (GetParam().fits) {
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(std::string(path_), chosen);
  } else {
    EXPECT_EQ(CommDlgExtendedError(), DWORD{FNERR_BUFFERTOOSMALL});
    // A path that is too long is not cut off; the old one stays whole.
    EXPECT_STREQ(path_, "/old/path.wav");
  }
}

// The two sides of the limit: 31 characters and a NUL fill the 32 bytes exactly, while 32
// characters would need 33.
INSTANTIATE_TEST_SUITE_P(Lengths, SaveDialogLengthTest,
                         ::testing::Values(LengthCase{kMaxFile - 1, true}, LengthCase{kMaxFile, false}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the text
                           // from PrintTo with its spaces would not do.
                           return "Length" + std::to_string(info.param.length) +
                                  (info.param.fits ? "Fits" : "DoesNotFit");
                         });

TEST_F(SaveDialogTest, FilterIndexComesBackAndIsOfferedNextTime) {
  // Answers queue up, one for each dialog, in the order given.
  t::AnswerSaveDialog(t::SaveDialogAnswer{"/tmp/a.wav", 2});
  t::AnswerSaveDialog(t::SaveDialogAnswer{"/tmp/b.wav", 2});
  ASSERT_TRUE(GetSaveFileNameA(&ofn_));
  EXPECT_EQ(ofn_.nFilterIndex, 2u);
  ASSERT_TRUE(GetSaveFileNameA(&ofn_));

  const std::vector<t::SaveDialogRecord>& dialogs = t::SaveDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> filters{{"Wave Files (*.wav)", "*.wav"},
                                                                 {"All Files (*.*)", "*.*"}};
  EXPECT_EQ(dialogs[0].filters, filters);
  EXPECT_EQ(dialogs[0].filterIndex, 1);  // index 0 means the first pair
  EXPECT_EQ(dialogs[1].filterIndex, 2);
  // The first call left its result in path_, so the second dialog starts from there.
  EXPECT_EQ(dialogs[1].initialPath, "/tmp/a.wav");
}

TEST_F(SaveDialogTest, OffsetsPointAtTheNameAndItsExtension) {
  // Offsets count characters from the start of the path. In "/tmp/dir/take.wav" the name starts at
  // 9 and "wav" at 14. A dot in a directory is no extension, and of several dots in a name the
  // last one counts.
  struct Case {
    const char* path;
    WORD offset;
    WORD extension;
  } cases[] = {
      {"/tmp/dir/take.wav", 9, 14},
      {"/tmp/d.x/take", 9, 13},  // no extension: the offset of the NUL
      {"/t/a.b.wav", 3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    t::AnswerSaveDialog(t::SaveDialogAnswer{c.path, 1});
    ASSERT_TRUE(GetSaveFileNameA(&ofn_));
    EXPECT_EQ(ofn_.nFileOffset, c.offset);
    EXPECT_EQ(ofn_.nFileExtension, c.extension);
  }
}

TEST_F(SaveDialogTest, WrongRecordSizeShowsNoDialog) {
  // Any size but the expected one must be turned down before a dialog appears, so no answer is
  // prepared here.
  ofn_.lStructSize = sizeof(OPENFILENAMEA) - 4;
  EXPECT_FALSE(GetSaveFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), 1u);  // CDERR_STRUCTSIZE
  EXPECT_TRUE(t::SaveDialogs().empty());
  EXPECT_STREQ(path_, "/old/path.wav");
}

}  // namespace
}  // namespace core_test

// Loading the program's resources: the icons at the sizes the program asks
// for, the arrow cursor, the menu by the class's spelling of its name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/object_records.h"
#include "platform/core/resource_table.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "resources/resource.h"

namespace {

// Checks loaded resources by looking at a few pixels rather than comparing whole pictures. Load
// turns an id and a size into a handle and then into the decoded icon, and ExpectPixels passes the
// pixel at each Probe to Matches, which decides whether it belongs to the colour class named by
// Looks. The classes are loose ranges, so a probe still holds when scaling shifts a shade a
// little. Menus are compared as one line of text built by Layout. The fixture resets the platform
// layer before each test, so handles are compared only within one test.
enum class Looks { Transparent, Red, Green, Blue, White, Grey, Black };

// Indexes by enumerator value, so the strings must stay in the order of Looks and a new enumerator
// needs its name at the same position.
const char* Name(Looks looks) {
  static const char* const kNames[] = {"transparent", "red", "green", "blue", "white", "grey", "black"};
  return kNames[static_cast<int>(looks)];
}

// Reads four bytes in the order R, G, B, A. Transparent ignores the colour; every other class
// needs full alpha, so a half-transparent edge pixel matches nothing. Red at 200,90,90 passes
// because 200 > 180, while 200,100,100 fails.
bool Matches(const uint8_t* p, Looks looks) {
  int r = p[0], g = p[1], b = p[2], a = p[3];
  if (looks == Looks::Transparent) return a == 0;
  if (a != 255) return false;
  switch (looks) {
    case Looks::Red:
      return r >= 120 && r > 2 * g && r > 2 * b;
    case Looks::Green:
      return g >= 120 && g > 2 * r && g > 2 * b;
    case Looks::Blue:
      // Green may come closer here than twofold dominance would allow: 40,100,150 passes since 150
      // > 140, although 150 is less than twice 100.
      return b >= 120 && b > 2 * r && b > g + 40;
    case Looks::White:
      return r >= 200 && g >= 200 && b >= 200;
    case Looks::Grey:
      // There is no upper bound, so pure white counts as grey too; the floor of 60 keeps the class
      // apart from Black, which ends below 40.
      return r >= 60 && std::abs(r - g) < 20 && std::abs(g - b) < 30;
    case Looks::Black:
      return r < 40 && g < 40 && b < 40;
    default:
      return false;
  }
}

struct Probe {
  int x;
  int y;
  Looks looks;
};

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::Reset(); }

  // A failed load needs no check of its own: IconFromHandle answers null for a null handle, so
  // callers test just the returned pointer.
  static const platform::Icon* Load(int id, int size) {
    HANDLE handle =
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    return platform::IconFromHandle(static_cast<HICON>(handle));
  }

  static void ExpectPixels(const platform::Icon& icon, const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
      // Rows run from the top with four bytes per pixel: (16,9) in a 32-wide icon starts at byte 4
      // * (9 * 32 + 16) = 1216. Nothing checks the range, so probes must lie inside the icon.
      const uint8_t* px = &icon.rgba[4 * (p.y * icon.width + p.x)];
      EXPECT_TRUE(Matches(px, p.looks))
          << "(" << p.x << "," << p.y << ") should be " << Name(p.looks) << ", is rgba(" << int{px[0]} << ","
          << int{px[1]} << "," << int{px[2]} << "," << int{px[3]} << ")";
    }
  }
};

struct IconCase {
  int id;
  int size;
  std::vector<Probe> probes;
};

TEST_F(LoadingTest, EachIconLoadsAtItsSizeWithItsPicture) {
  using L = Looks;
  const std::vector<Probe> corners16 = {
      {0, 0, L::Transparent}, {15, 0, L::Transparent}, {0, 15, L::Transparent}, {15, 15, L::Transparent}};
  const IconCase cases[] = {
      {IDI_APP,
       32,
       {{0, 0, L::Transparent},
        {31, 0, L::Transparent},
        {0, 31, L::Transparent},
        {31, 31, L::Transparent},
        {16, 9, L::Red},
        {16, 24, L::Grey},
        {3, 14, L::Transparent}}},
      {IDI_RECORD, 16, {{7, 8, L::Red}, {8, 11, L::Red}, {2, 2, L::Transparent}}},
      {IDI_CHOOSE_FILE,
       16,
       {{0, 0, L::Transparent}, {2, 8, L::Blue}, {13, 6, L::Blue}, {11, 11, L::White}, {6, 2, L::Grey}}},
      {IDI_STOP, 16, {{8, 8, L::Green}, {5, 10, L::Green}, {1, 8, L::Transparent}}},
      {IDI_PAUSE, 16, {{4, 8, L::Green}, {11, 8, L::Green}, {7, 8, L::Transparent}, {8, 8, L::Transparent}}},
  };
  for (const IconCase& c : cases) {
    SCOPED_TRACE(c.id);
    const platform::Icon* icon = Load(c.id, c.size);
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->width, c.size);
    ASSERT_EQ(icon->height, c.size);
    // Has to hold before any probe is read, because ExpectPixels indexes the buffer directly; a
    // 32-pixel icon needs 4096 bytes.
    ASSERT_EQ(icon->rgba.size(), size_t{4} * c.size * c.size);
    ExpectPixels(*icon, c.probes);
    // These corner positions fit 16-pixel icons only, so the 32-pixel one lists its own corners.
    // The file chooser icon is left out and probes just its top-left corner.
    if (c.size == 16 && c.id != IDI_CHOOSE_FILE) ExpectPixels(*icon, corners16);
  }
}

TEST_F(LoadingTest, IconsAtOtherSizesAreScaledAndHandlesAreKept) {
  HANDLE first =
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR);
  // Asking again for the same id and size must give the same handle, not a second copy; the
  // 16-pixel request below must give a different icon.
  EXPECT_EQ(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR),
      first);

  const platform::Icon* small = Load(IDI_APP, 16);
  ASSERT_NE(small, nullptr);
  EXPECT_NE(static_cast<const void*>(small),
            static_cast<const void*>(platform::IconFromHandle(static_cast<HICON>(first))));
  EXPECT_EQ(small->width, 16);
  // Half of the 32-pixel probe (16,9) lands at (8,4), still in the red part.
  ExpectPixels(*small, {{0, 0, Looks::Transparent}, {15, 15, Looks::Transparent}, {8, 4, Looks::Red}});

  const platform::Icon* large = Load(IDI_RECORD, 48);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->width, 48);
  // Growing from 16 to 48 is a factor of 3, so (24,30) comes from about (8,10), between the two
  // red probes of the small icon.
  ExpectPixels(*large, {{0, 0, Looks::Transparent}, {24, 30, Looks::Red}});
}

TEST_F(LoadingTest, WhatDoesNotExistIsNull) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  // Cleared first, so the error read below can come only from the failed load.
  SetLastError(0);
  EXPECT_EQ(LoadImageA(module, MAKEINTRESOURCEA(501), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadImageA(module, MAKEINTRESOURCEA(IDI_APP), IMAGE_BITMAP, 32, 32, LR_DEFAULTCOLOR), nullptr);
  // A string is looked up as a resource name; the spelling of the macro does not lead to its
  // number.
  EXPECT_EQ(LoadImageA(module, "IDI_APP", IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR), nullptr);
  EXPECT_EQ(LoadCursorA(module, IDC_ARROW), nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(32513)), nullptr);

  int local = 0;
  EXPECT_EQ(platform::IconFromHandle(nullptr), nullptr);
  // Neither a pointer to ordinary memory nor a live handle of another kind, such as the brush
  // below, may be taken for an icon.
  EXPECT_EQ(platform::IconFromHandle(reinterpret_cast<HICON>(&local)), nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_EQ(platform::IconFromHandle(reinterpret_cast<HICON>(brush)), nullptr);
  DeleteObject(brush);
}

TEST_F(LoadingTest, ArrowCursorIsADrawnArrow) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
  const platform::Icon* icon = platform::IconFromHandle(arrow);
  ASSERT_NE(icon, nullptr);
  // The tip is at (0,0) and the outline runs down the diagonal: (1,1) is black, (1,0) beyond it is
  // transparent, and (1,2) is white filling.
  ExpectPixels(*icon, {{0, 0, Looks::Black},
                       {1, 1, Looks::Black},
                       {1, 2, Looks::White},
                       {4, 9, Looks::White},
                       {9, 9, Looks::Black},
                       {1, 0, Looks::Transparent},
                       {20, 20, Looks::Transparent}});
}

// Recurses into popups, so nesting shows as brackets: a Help popup with two items becomes
// "&Help[&How to use=4 &About=5]". Separators are tested first and print neither text nor id.
std::string Layout(const std::vector<platform::MenuItem>& items) {
  std::string out;
  for (const platform::MenuItem& item : items) {
    if (!out.empty()) out += " ";
    if (item.separator) {
      out += "-";
    } else if (item.popup) {
      out += item.text + "[" + Layout(item.items) + "]";
    } else {
      out += item.text + "=" + std::to_string(item.id);
    }
  }
  return out;
}

TEST_F(LoadingTest, MenuIsFoundWhateverTheCaseOfItsName) {
  const platform::Menu* menu = platform::FindMenuResource("FirstMenu");
  ASSERT_NE(menu, nullptr);
  // Comparing pointers shows that each spelling finds the same menu object, not an equal copy.
  EXPECT_EQ(platform::FindMenuResource("FIRSTMENU"), menu);
  EXPECT_EQ(platform::FindMenuResource("firstmenu"), menu);
  EXPECT_EQ(Layout(menu->items),
            "&File[Specify &FileName=1 &Start recording=2 - E&xit=3] &Help[&How to use=4 &About=5]");
  EXPECT_EQ(platform::FindMenuResource("FirstMenu2"), nullptr);
  EXPECT_EQ(platform::FindMenuResource("First"), nullptr);
  EXPECT_EQ(platform::FindMenuResource(nullptr), nullptr);
  // This pointer is really a small number, so the lookup must recognise it before reading it as a
  // string.
  EXPECT_EQ(platform::FindMenuResource(MAKEINTRESOURCEA(1)), nullptr);

  std::vector<int> ids;
  for (const platform::IconResource& icon : platform::CompiledResources().icons) ids.push_back(icon.id);
  // Vector equality also fixes the order of the icons and rules out extra ones.
  EXPECT_EQ(ids, (std::vector<int>{IDI_APP, IDI_RECORD, IDI_CHOOSE_FILE, IDI_STOP, IDI_PAUSE}));
}

}  // namespace

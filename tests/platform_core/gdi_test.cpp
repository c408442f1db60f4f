// Drawing on a window's surface: fills, lines, clipping, the dirty rectangle
// and the lifetime of GDI objects.
#include "platform/core/object_records.h"
#include "tests/platform_core/core_fixture.h"

namespace core_test {
namespace {

constexpr COLORREF kFace = RGB(212, 208, 200);
constexpr COLORREF kRed = RGB(255, 0, 0);

class GdiTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    window_ = TopLevel();
    dc_ = GetWindowDC(window_);
    ASSERT_NE(dc_, nullptr);
    red_ = CreateSolidBrush(kRed);
  }

  platform::Surface& Surface() { return *platform::WindowFromHandle(window_)->surface; }

  // The pixels of a w x h block at (x, y) of the surface that are `color`,
  // as a picture row by row: '#' for the colour, '.' for anything else.
  std::vector<std::string> Picture(int x, int y, int w, int h, COLORREF color) {
    std::vector<std::string> rows;
    for (int row = 0; row < h; ++row) {
      std::string line;
      for (int col = 0; col < w; ++col)
        line += t::SurfacePixel(window_, x + col, y + row) == color ? '#' : '.';
      rows.push_back(line);
    }
    return rows;
  }

  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  HBRUSH red_ = nullptr;
};

TEST_F(GdiTest, FillRectLeavesOutTheRightAndBottomEdges) {
  const RECT rect{1, 1, 4, 3};
  ASSERT_TRUE(FillRect(dc_, &rect, red_));
  EXPECT_EQ(Picture(0, 0, 5, 4, kRed), (std::vector<std::string>{".....", ".###.", ".###.", "....."}));
  EXPECT_EQ(GetPixel(dc_, 3, 2), kRed);
  EXPECT_EQ(GetPixel(dc_, 4, 2), kFace);

  // A system colour serves as a brush; a stale brush draws nothing.
  ASSERT_TRUE(FillRect(dc_, &rect, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1))));
  EXPECT_EQ(GetPixel(dc_, 1, 1), kFace);
  DeleteObject(red_);
  EXPECT_FALSE(FillRect(dc_, &rect, red_));
  EXPECT_EQ(GetPixel(dc_, 1, 1), kFace);
}

TEST_F(GdiTest, ClientDrawingIsClippedToTheClientArea) {
  PAINTSTRUCT paint;
  HDC client = BeginPaint(window_, &paint);
  const RECT everything{-50, -50, 1000, 1000};
  ASSERT_TRUE(FillRect(client, &everything, red_));
  EndPaint(window_, &paint);
  // The client area of this menu-less window: (3, 22) to (322, 137).
  EXPECT_EQ(Picture(1, 20, 4, 3, kRed), (std::vector<std::string>{"....", "....", "..##"}));
  EXPECT_EQ(Picture(320, 136, 4, 3, kRed), (std::vector<std::string>{"##..", "....", "...."}));

  // The window DC is one for the window's life, reaches the whole surface
  // and nothing beyond it.
  EXPECT_EQ(ReleaseDC(window_, dc_), 1);
  EXPECT_EQ(GetWindowDC(window_), dc_);
  ASSERT_TRUE(FillRect(dc_, &everything, red_));
  EXPECT_EQ(Picture(0, 0, 1, 1, kRed), std::vector<std::string>{"#"});
  EXPECT_EQ(Picture(324, 139, 1, 1, kRed), std::vector<std::string>{"#"});
  EXPECT_EQ(GetPixel(dc_, 325, 0), COLORREF{0xFFFFFFFF});
}

TEST_F(GdiTest, LineToLeavesOutTheEndPointAndMovesThere) {
  HPEN green = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
  const HGDIOBJ stock = SelectObject(dc_, green);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(SelectObject(dc_, green), green);

  MoveToEx(dc_, 0, 0, nullptr);
  ASSERT_TRUE(LineTo(dc_, 3, 0));
  ASSERT_TRUE(LineTo(dc_, 3, 3));
  ASSERT_TRUE(LineTo(dc_, 6, 6));
  POINT at{};
  MoveToEx(dc_, 0, 0, &at);
  EXPECT_EQ(at.x, 6);
  EXPECT_EQ(at.y, 6);
  EXPECT_EQ(Picture(0, 0, 7, 7, RGB(0, 255, 0)),
            (std::vector<std::string>{"####...", "...#...", "...#...", "...#...", "....#..", ".....#.",
                                      "......."}));

  // A shallow line steps once per column.
  MoveToEx(dc_, 10, 10, nullptr);
  LineTo(dc_, 16, 12);
  EXPECT_EQ(Picture(10, 10, 7, 3, RGB(0, 255, 0)),
            (std::vector<std::string>{"##.....", "..###..", ".....#."}));

  // The stock pen draws black.
  SelectObject(dc_, stock);
  MoveToEx(dc_, 0, 20, nullptr);
  LineTo(dc_, 2, 20);
  EXPECT_EQ(Picture(0, 20, 3, 1, RGB(0, 0, 0)), std::vector<std::string>{"##."});
}

TEST_F(GdiTest, OnlyChangedPixelsMakeTheSurfaceDirty) {
  Surface().dirty.reset();
  const RECT rect{10, 20, 30, 25};
  HBRUSH face = CreateSolidBrush(kFace);
  ASSERT_TRUE(FillRect(dc_, &rect, face));
  EXPECT_FALSE(Surface().dirty.has_value());

  ASSERT_TRUE(FillRect(dc_, &rect, red_));
  ASSERT_TRUE(Surface().dirty.has_value());
  EXPECT_EQ(Surface().dirty->left, 10);
  EXPECT_EQ(Surface().dirty->top, 20);
  EXPECT_EQ(Surface().dirty->right, 30);
  EXPECT_EQ(Surface().dirty->bottom, 25);

  // Drawing the same picture again costs nothing.
  Surface().dirty.reset();
  ASSERT_TRUE(FillRect(dc_, &rect, red_));
  MoveToEx(dc_, 10, 20, nullptr);
  HPEN red = CreatePen(PS_SOLID, 1, kRed);
  SelectObject(dc_, red);
  LineTo(dc_, 29, 24);
  EXPECT_FALSE(Surface().dirty.has_value());

  // A fill over a few changed pixels inside unchanged rows marks just those.
  HPEN facePen = CreatePen(PS_SOLID, 1, kFace);
  SelectObject(dc_, facePen);
  MoveToEx(dc_, 14, 21, nullptr);
  LineTo(dc_, 18, 21);
  MoveToEx(dc_, 16, 23, nullptr);
  LineTo(dc_, 17, 23);
  Surface().dirty.reset();
  ASSERT_TRUE(FillRect(dc_, &rect, red_));
  ASSERT_TRUE(Surface().dirty.has_value());
  EXPECT_EQ(Surface().dirty->left, 14);
  EXPECT_EQ(Surface().dirty->top, 21);
  EXPECT_EQ(Surface().dirty->right, 18);
  EXPECT_EQ(Surface().dirty->bottom, 24);
  EXPECT_EQ(Picture(10, 20, 20, 5, kRed), std::vector<std::string>(5, std::string(20, '#')));

  // Lines that change more of the block than the fill keeps track of: the
  // fill still puts back every pixel.
  const RECT large{0, 30, 100, 50};
  ASSERT_TRUE(FillRect(dc_, &large, red_));
  for (int y = 30; y < 50; ++y) {
    MoveToEx(dc_, 0, y, nullptr);
    LineTo(dc_, 100, y);
  }
  ASSERT_TRUE(FillRect(dc_, &large, red_));
  EXPECT_EQ(Picture(0, 30, 100, 20, kRed), std::vector<std::string>(20, std::string(100, '#')));

  // The same fill on another window's surface still draws there.
  HDC other = GetWindowDC(TopLevel());
  ASSERT_TRUE(FillRect(other, &rect, red_));
  EXPECT_EQ(GetPixel(other, 10, 20), kRed);
  EXPECT_EQ(GetPixel(other, 29, 24), kRed);
}

TEST_F(GdiTest, ObjectsInUseOrGoneCannotBeDeleted) {
  const size_t before = t::LiveGdiObjects();
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HFONT font = CreateFontA(8, 6, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
  EXPECT_EQ(t::LiveGdiObjects(), before + 2);
  ASSERT_TRUE(t::DescribeFont(font).has_value());
  EXPECT_EQ(t::DescribeFont(font)->face, "MS Sans Serif");
  EXPECT_EQ(t::DescribeFont(font)->height, 8);

  const HGDIOBJ stock = SelectObject(dc_, pen);
  EXPECT_FALSE(DeleteObject(pen));
  SelectObject(dc_, stock);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(pen));
  EXPECT_EQ(SelectObject(dc_, pen), nullptr);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(t::DescribeFont(font).has_value());
  EXPECT_EQ(t::LiveGdiObjects(), before);

  // A DC goes with its window.
  DestroyWindow(window_);
  EXPECT_FALSE(MoveToEx(dc_, 0, 0, nullptr));
  EXPECT_EQ(GetPixel(dc_, 0, 0), COLORREF{0xFFFFFFFF});
}

}  // namespace
}  // namespace core_test

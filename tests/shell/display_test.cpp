// The scope trace and the blinking status line, on the virtual clock.
#include "display/scope_display.h"
#include "tests/shell/shell_fixture.h"

namespace shell_test {
namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr int kLeft = 210, kTop = 95, kRight = 310, kBottom = 130;

class DisplayTest : public ShellTest {
 protected:
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(t::RunFor(20));
  }

  // The fill's columns and rows, plus the column of the trace's last point.
  static std::vector<COLORREF> TraceArea() {
    std::vector<COLORREF> pixels;
    for (int y = kTop; y < kBottom; ++y) {
      for (int x = kLeft; x <= kRight; ++x) pixels.push_back(t::SurfacePixel(g_app.mainWindow, x, y));
    }
    return pixels;
  }

  static bool FillIsPlainBlack() {
    for (int y = kTop; y < kBottom; ++y) {
      for (int x = kLeft; x < kRight; ++x) {
        if (t::SurfacePixel(g_app.mainWindow, x, y) != kBlack) return false;
      }
    }
    return true;
  }

  // Where a trace of one constant value lies: the one green row of every
  // column clear of its first, steep segment; -1 when those are all black.
  static int FlatTraceRow() {
    std::vector<int> rows;
    for (int x = kLeft + 5; x < kRight; ++x) {
      int row = -1;
      for (int y = kTop; y < kBottom; ++y) {
        const COLORREF pixel = t::SurfacePixel(g_app.mainWindow, x, y);
        if (pixel == kBlack) continue;
        EXPECT_EQ(pixel, kGreen) << x << "," << y;
        EXPECT_EQ(row, -1) << "two rows in column " << x;
        row = y;
      }
      rows.push_back(row);
    }
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], rows[0]) << "column " << kLeft + 5 + i;
    return rows[0];
  }

  void StartRecording() {
    ChooseFile(PathFor("scope.wav"));
    Click(g_app.recordButton);
    ASSERT_EQ(g_capture.recording, 1);
  }
};

TEST_F(DisplayTest, IdleTicksAndPaintsLeaveAPlainBlackRectangle) {
  StartProgram();
  EXPECT_TRUE(FillIsPlainBlack());
  // The fill ends at the rectangle's edges, right and bottom excluded.
  const POINT outside[] = {{kLeft - 1, 112}, {kRight, 112}, {250, kTop - 1}, {250, kBottom}};
  for (const POINT& p : outside) {
    EXPECT_NE(t::SurfacePixel(g_app.mainWindow, p.x, p.y), kBlack) << p.x << "," << p.y;
  }
  for (int i = 0; i < 25; ++i) {
    Ticks(1);
    ASSERT_TRUE(FillIsPlainBlack()) << "tick " << i;
  }
  InvalidateRect(g_app.mainWindow, nullptr, TRUE);
  ASSERT_TRUE(t::DispatchPending());
  EXPECT_TRUE(FillIsPlainBlack());

  // Every tick paints through BeginPaint, which validates the window.
  InvalidateRect(g_app.mainWindow, nullptr, TRUE);
  ASSERT_TRUE(t::HasUpdateRegion(g_app.mainWindow));
  OnTick();
  EXPECT_FALSE(t::HasUpdateRegion(g_app.mainWindow));
}

struct RowCase {
  uint8_t sample;
  int row;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << int{c.sample} << " on row " << c.row; }

class ScopeRowTest : public DisplayTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ScopeRowTest, SampleLiesOnItsRow) {
  StartProgram();
  StartRecording();
  t::Capture(std::vector<uint8_t>(1000, GetParam().sample));
  Ticks(1);
  EXPECT_EQ(FlatTraceRow(), GetParam().row);

  // Once stopped, the next tick clears the trace.
  Click(g_app.stopButton);
  Ticks(1);
  EXPECT_TRUE(FillIsPlainBlack());
}

INSTANTIATE_TEST_SUITE_P(Rows, ScopeRowTest,
                         ::testing::Values(RowCase{0, 95}, RowCase{64, 104}, RowCase{128, 112},
                                           RowCase{192, 120}, RowCase{255, 129}),
                         [](const auto& info) { return "Sample" + std::to_string(info.param.sample); });

TEST_F(DisplayTest, TraceShowsTheBytesNineHundredBehindThePosition) {
  StartProgram();
  StartRecording();
  // At position 1000 the trace shows bytes 100 to 199; byte 150 is its 51st
  // point, at column 261, and the only loud one.
  t::CaptureSignal(1000, [](size_t i) { return static_cast<uint8_t>(i == 150 ? 255 : 128); });
  Ticks(1);
  EXPECT_EQ(t::SurfacePixel(g_app.mainWindow, 261, 129), kGreen);
  EXPECT_EQ(t::SurfacePixel(g_app.mainWindow, 260, 129), kBlack);
  EXPECT_EQ(t::SurfacePixel(g_app.mainWindow, 262, 129), kBlack);
  EXPECT_EQ(t::SurfacePixel(g_app.mainWindow, 240, 112), kGreen);
}

TEST_F(DisplayTest, FirstBytesOfEachSecondStayBlack) {
  StartProgram();
  StartRecording();
  // Each second has its own level, so the row tells which second the trace
  // came from.
  const auto signal = [](size_t index) {
    constexpr uint8_t kLevels[] = {0, 255, 64};
    return kLevels[index / 22050];
  };
  struct Step {
    size_t position;
    int row;
  };
  const Step steps[] = {{0, -1},           {900, -1},          {901, 95},         {22050, -1},
                        {22050 + 900, -1}, {22050 + 901, 129}, {44100 + 900, -1}, {44100 + 901, 104}};
  size_t captured = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.position);
    t::CaptureSignal(step.position - captured, [&](size_t i) { return signal(captured + i); });
    captured = step.position;
    Ticks(1);
    EXPECT_EQ(FlatTraceRow(), step.row);
  }
}

TEST_F(DisplayTest, PausedRecordingRedrawsTheSameBytes) {
  StartProgram();
  StartRecording();
  t::CaptureSignal(3000, [](size_t i) { return static_cast<uint8_t>(i * 37); });
  Ticks(1);
  const std::vector<COLORREF> drawn = TraceArea();
  ASSERT_FALSE(FillIsPlainBlack());

  Click(g_app.pauseButton);
  ASSERT_EQ(g_capture.paused, 1);
  // Bytes that arrive while paused are lost; the position stands still.
  t::CaptureSignal(3000, [](size_t) { return uint8_t{128}; });
  for (int i = 0; i < 25; ++i) {
    Ticks(1);
    ASSERT_EQ(TraceArea(), drawn) << "tick " << i;
  }
}

TEST_F(DisplayTest, StatusBlinksEveryTwentyTicksOnlyWhileRecordingUnpaused) {
  StartProgram();
  // Runs `count` ticks with the status showing `text` after each.
  const auto expectTicks = [&](int count, const char* text) {
    for (int i = 0; i < count; ++i) {
      Ticks(1);
      ASSERT_EQ(TextOf(g_app.statusValue), text) << "tick " << i + 1 << " of " << count;
    }
  };
  ChooseFile(PathFor("blink.wav"));

  expectTicks(10, "Idle");
  Click(g_app.recordButton);
  expectTicks(9, "Idle");
  expectTicks(20, "");
  expectTicks(5, "Recording");
  Click(g_app.pauseButton);
  EXPECT_EQ(TextOf(g_app.statusValue), "Paused");
  expectTicks(45, "Paused");
  Click(g_app.pauseButton);
  expectTicks(10, "Paused");
  expectTicks(5, "");
  Click(g_app.stopButton);
  EXPECT_EQ(TextOf(g_app.statusValue), "Idle");
  expectTicks(45, "Idle");
  // The phase carries over into the next recording.
  Click(g_app.recordButton);
  expectTicks(10, "Idle");
  expectTicks(5, "Recording");
}

}  // namespace
}  // namespace shell_test

// Decoding .ico data: every colour depth, the mask, the choice of image, the
// scaling, and data that is cut short or corrupt.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/resource_table.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put(Bytes& b, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) b.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// One BMP-based image. `pixel` gives a palette index for depths up to 8 and
// 0xAARRGGBB above; `masked` marks pixels the AND mask makes transparent.
struct Image {
  int width = 0;
  int height = 0;
  int bitCount = 8;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::function<uint32_t(int, int)> pixel;
  std::function<bool(int, int)> masked = [](int, int) { return false; };
};

Bytes Bitmap(const Image& image) {
  Bytes b;
  int colourStride = (image.width * image.bitCount + 31) / 32 * 4;
  int maskStride = (image.width + 31) / 32 * 4;
  Put(b, 40, 4);
  Put(b, image.width, 4);
  Put(b, 2 * image.height, 4);
  Put(b, 1, 2);
  Put(b, image.bitCount, 2);
  Put(b, 0, 4);
  Put(b, (colourStride + maskStride) * image.height, 4);
  Put(b, 0, 4);
  Put(b, 0, 4);
  Put(b, static_cast<uint32_t>(image.palette.size()), 4);
  Put(b, 0, 4);
  for (uint32_t rgb : image.palette) Put(b, rgb, 4);  // stored as B, G, R, 0
  for (int y = image.height - 1; y >= 0; --y) {
    Bytes row(colourStride, 0);
    for (int x = 0; x < image.width; ++x) {
      uint32_t v = image.pixel(x, y);
      if (image.bitCount <= 8) {
        int bit = x * image.bitCount;
        row[bit / 8] |= static_cast<unsigned char>(v << (8 - image.bitCount - bit % 8));
      } else {
        for (int i = 0; i < image.bitCount / 8; ++i) row[x * image.bitCount / 8 + i] = (v >> (8 * i)) & 0xFF;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  for (int y = image.height - 1; y >= 0; --y) {
    Bytes row(maskStride, 0);
    for (int x = 0; x < image.width; ++x) {
      if (image.masked(x, y)) row[x / 8] |= 0x80 >> (x % 8);
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

struct Entry {
  int width;
  int height;
  int bitCount;
  Bytes data;
};

Bytes Ico(const std::vector<Entry>& entries) {
  Bytes b;
  Put(b, 0, 2);
  Put(b, 1, 2);
  Put(b, static_cast<uint32_t>(entries.size()), 2);
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (const Entry& e : entries) {
    Put(b, e.width % 256, 1);
    Put(b, e.height % 256, 1);
    Put(b, 0, 2);
    Put(b, 1, 2);
    Put(b, e.bitCount, 2);
    Put(b, static_cast<uint32_t>(e.data.size()), 4);
    Put(b, offset, 4);
    offset += static_cast<uint32_t>(e.data.size());
  }
  for (const Entry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

Entry Solid(int size, int bitCount, uint32_t rgb) {
  Image image{size, size, bitCount, {}, nullptr};
  if (bitCount <= 8) {
    image.palette = {rgb};
    image.pixel = [](int, int) { return 0u; };
  } else {
    image.pixel = [rgb](int, int) { return rgb; };
  }
  return {size, size, bitCount, Bitmap(image)};
}

uint32_t Rgba(const platform::Icon& icon, int x, int y) {
  const uint8_t* p = &icon.rgba[4 * (y * icon.width + x)];
  return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// A 3x2 picture (odd width, so rows are padded) whose pixels all differ and
// whose top-right pixel is masked: rows come bottom-up and the mask cuts.
TEST(DecodeIco, DecodesEveryBmpDepthWithItsMask) {
  const uint32_t colours[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x102030, 0x808000};
  const uint32_t expected[6] = {0xFF0000FF, 0x00FF00FF, 0x00000000, 0xFFFFFFFF, 0x102030FF, 0x808000FF};
  for (int bitCount : {4, 8, 24, 32}) {
    SCOPED_TRACE(bitCount);
    Image image{3, 2, bitCount, {}, nullptr, [](int x, int y) { return x == 2 && y == 0; }};
    if (bitCount <= 8) {
      image.palette.assign(colours, colours + 6);
      image.pixel = [](int x, int y) { return static_cast<uint32_t>(y * 3 + x); };
    } else {
      image.pixel = [&](int x, int y) { return colours[y * 3 + x]; };  // alpha 0: the mask decides
    }
    Bytes ico = Ico({{3, 2, bitCount, Bitmap(image)}});
    platform::Icon icon;
    ASSERT_TRUE(platform::DecodeIco(ico.data(), ico.size(), 3, 2, &icon));
    ASSERT_EQ(icon.width, 3);
    ASSERT_EQ(icon.height, 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Rgba(icon, i % 3, i / 3), expected[i]) << "pixel " << i;
  }

  // 1-bit: a 9-wide row crosses a byte.
  Image mono{9,
             1,
             1,
             {0x000000, 0xFFFFFF},
             [](int x, int) { return x % 2 == 0 ? 1u : 0u; },
             [](int x, int) { return x == 8; }};
  Bytes ico = Ico({{9, 1, 1, Bitmap(mono)}});
  platform::Icon icon;
  ASSERT_TRUE(platform::DecodeIco(ico.data(), ico.size(), 9, 1, &icon));
  EXPECT_EQ(Rgba(icon, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Rgba(icon, 1, 0), 0x000000FFu);
  EXPECT_EQ(Rgba(icon, 7, 0), 0x000000FFu);
  EXPECT_EQ(Rgba(icon, 8, 0), 0x00000000u);
}

TEST(DecodeIco, UsesTheAlphaChannelOfA32BitImageOverTheMask) {
  Image image{2,
              1,
              32,
              {},
              [](int x, int) { return x == 0 ? 0x80FF0000u : 0xFF00FF00u; },
              [](int, int) { return true; }};
  Bytes ico = Ico({{2, 1, 32, Bitmap(image)}});
  platform::Icon icon;
  ASSERT_TRUE(platform::DecodeIco(ico.data(), ico.size(), 2, 1, &icon));
  EXPECT_EQ(Rgba(icon, 0, 0), 0xFF000080u);
  EXPECT_EQ(Rgba(icon, 1, 0), 0x00FF00FFu);
}

TEST(DecodeIco, PicksTheBestImageAndScalesWhenNoneFits) {
  struct Case {
    int asked;
    int size;
    uint32_t rgba;
  };
  // 16 red at 4 bits, 16 green at 8 bits, 32 blue; a PNG entry that cannot
  // be read claims to be the 24-pixel image.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
  Bytes ico =
      Ico({Solid(16, 4, 0xFF0000), Solid(16, 8, 0x00FF00), {24, 24, 32, png}, Solid(32, 24, 0x0000FF)});
  const Case cases[] = {
      {16, 16, 0x00FF00FF},                        // the exact size, deeper colour
      {32, 32, 0x0000FFFF}, {24, 24, 0x0000FFFF},  // the PNG is passed over; shrunk from 32
      {20, 20, 0x0000FFFF}, {48, 48, 0x0000FFFF},  // grown from the largest
      {0, 32, 0x0000FFFF},                         // no size asked: the largest at its own size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    platform::Icon icon;
    ASSERT_TRUE(platform::DecodeIco(ico.data(), ico.size(), c.asked, c.asked, &icon));
    EXPECT_EQ(icon.width, c.size);
    EXPECT_EQ(icon.height, c.size);
    EXPECT_EQ(Rgba(icon, c.size / 2, c.size / 2), c.rgba);
  }
  Bytes onlyPng = Ico({{16, 16, 32, png}});
  platform::Icon icon;
  EXPECT_FALSE(platform::DecodeIco(onlyPng.data(), onlyPng.size(), 16, 16, &icon));
}

// Shrinking a red checkerboard gives half-transparent pure red, not red
// darkened by the black under its transparent pixels; growing by a whole
// factor repeats pixels exactly.
TEST(DecodeIco, ScalesInPremultipliedAlpha) {
  Image checker{4,
                4,
                8,
                {0xFF0000, 0x00FF00},
                [](int x, int) { return x < 2 ? 0u : 1u; },
                [](int x, int y) { return (x + y) % 2 == 1; }};
  Bytes ico = Ico({{4, 4, 8, Bitmap(checker)}});
  platform::Icon small;
  ASSERT_TRUE(platform::DecodeIco(ico.data(), ico.size(), 2, 2, &small));
  EXPECT_EQ(Rgba(small, 0, 0), 0xFF000080u);
  EXPECT_EQ(Rgba(small, 1, 1), 0x00FF0080u);

  platform::Icon large;
  ASSERT_TRUE(platform::DecodeIco(ico.data(), ico.size(), 8, 8, &large));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint32_t source = (x / 2 + y / 2) % 2 == 1 ? 0 : x / 2 < 2 ? 0xFF0000FFu : 0x00FF00FFu;
      EXPECT_EQ(Rgba(large, x, y), source) << x << "," << y;
    }
  }
}

TEST(DecodeIco, RefusesEveryTruncationWithoutTouchingTheOutput) {
  Bytes ico = Ico({Solid(16, 8, 0x123456)});
  for (size_t size = 0; size < ico.size(); ++size) {
    Bytes cut(ico.begin(), ico.begin() + size);  // its own allocation, so overreads show
    platform::Icon icon{7, 7, {1, 2, 3}};
    EXPECT_FALSE(platform::DecodeIco(cut.data(), cut.size(), 16, 16, &icon)) << size;
    EXPECT_EQ(icon.width, 7);
    EXPECT_EQ(icon.rgba.size(), 3u);
  }
  platform::Icon icon;
  EXPECT_FALSE(platform::DecodeIco(nullptr, 0, 16, 16, &icon));
}

TEST(DecodeIco, RefusesCorruptHeaders) {
  const Bytes good = Ico({Solid(4, 8, 0x123456)});
  constexpr size_t kBmp = 22;  // where the image's header starts
  struct Patch {
    const char* what;
    size_t at;
    uint32_t value;
    int count;
  };
  const Patch patches[] = {
      {"reserved word", 0, 1, 2},
      {"cursor type", 2, 2, 2},
      {"no images", 4, 0, 2},
      {"more entries than bytes", 4, 0xFFFF, 2},
      {"image size beyond the end", 14, 0xFFFFFFFF, 4},
      {"image offset beyond the end", 18, 0xFFFFFFF0, 4},
      {"header size beyond the image", kBmp, 0xFFFFFF, 4},
      {"zero width", kBmp + 4, 0, 4},
      {"negative width", kBmp + 4, 0xFFFFFFFC, 4},
      {"height beyond the data", kBmp + 8, 400, 4},
      {"16 bits per pixel", kBmp + 14, 16, 2},
      {"odd depth", kBmp + 14, 7, 2},
      {"compressed", kBmp + 16, 1, 4},
      {"more colours than the depth has", kBmp + 32, 300, 4},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    Bytes bad = good;
    for (int i = 0; i < p.count; ++i) bad[p.at + i] = (p.value >> (8 * i)) & 0xFF;
    platform::Icon icon;
    EXPECT_FALSE(platform::DecodeIco(bad.data(), bad.size(), 4, 4, &icon));
  }

  // A palette index past the colours the image says it uses.
  Image image{4, 4, 8, {0x111111, 0x222222}, [](int, int) { return 5u; }};
  Bytes ico = Ico({{4, 4, 8, Bitmap(image)}});
  platform::Icon icon;
  EXPECT_FALSE(platform::DecodeIco(ico.data(), ico.size(), 4, 4, &icon));
}

// Whatever a byte of the headers holds, decoding stays inside the data (the
// sanitizer build checks every read).
TEST(DecodeIco, SurvivesAnyValueInAnyHeaderByte) {
  const Bytes good = Ico({Solid(4, 8, 0x123456)});
  for (size_t at = 0; at < 22 + 40; ++at) {
    for (unsigned value : {0x00u, 0x01u, 0x7Fu, 0x80u, 0xFFu}) {
      Bytes bad = good;
      bad[at] = static_cast<unsigned char>(value);
      platform::Icon icon;
      if (platform::DecodeIco(bad.data(), bad.size(), 4, 4, &icon)) {
        EXPECT_EQ(icon.rgba.size(), size_t{4} * icon.width * icon.height);
      }
    }
  }
}

}  // namespace

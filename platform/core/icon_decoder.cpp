// Icon files (.ico): picks the image that best fits the size asked for,
// decodes it to straight RGBA and scales it when no image has that size.
//
// Implemented: BMP-based images with 1, 4, 8, 24 and 32 bits per pixel, the
// AND mask for transparency, and 32-bit images with an alpha channel.
// Not implemented: PNG-compressed images (refused), 16-bit and bit-field
// images, and cursor files.
#include <algorithm>
#include <cstdint>
#include <tuple>

#include "platform/core/resource_table.h"

namespace platform {
namespace {

constexpr int kMaxSide = 256;

class Bytes {
 public:
  Bytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  size_t size() const { return size_; }
  bool Has(uint64_t at, uint64_t count) const { return at <= size_ && count <= size_ - at; }
  uint8_t U8(size_t at) const { return data_[at]; }
  uint32_t U16(size_t at) const { return data_[at] | data_[at + 1] << 8; }
  uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }
  int32_t S32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  Bytes Slice(size_t at, size_t count) const { return Bytes(data_ + at, count); }
  const unsigned char* data() const { return data_; }

 private:
  const unsigned char* data_;
  size_t size_;
};

struct DirectoryEntry {
  int width;
  int height;
  int bitCount;
  Bytes image;
};

// Decodes one BMP-based image (header, palette, colour rows, AND mask).
bool DecodeBitmap(const Bytes& in, Icon* out) {
  static constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G'};
  if (in.Has(0, 4) && std::equal(kPngSignature, kPngSignature + 4, in.data())) return false;
  if (!in.Has(0, 40)) return false;
  uint32_t headerSize = in.U32(0);
  int32_t width = in.S32(4);
  int32_t doubledHeight = in.S32(8);  // colour rows and mask rows together
  uint32_t planes = in.U16(12);
  uint32_t bitCount = in.U16(14);
  uint32_t compression = in.U32(16);
  uint32_t colorsUsed = in.U32(32);
  if (headerSize < 40 || !in.Has(0, headerSize)) return false;
  if (width < 1 || width > kMaxSide || doubledHeight < 2 || doubledHeight > 2 * kMaxSide) return false;
  if (planes > 1 || compression != 0) return false;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return false;
  int height = doubledHeight / 2;

  uint64_t colors = 0;
  if (bitCount <= 8) {
    colors = colorsUsed != 0 ? colorsUsed : 1u << bitCount;
    if (colors > (1u << bitCount)) return false;
  }
  uint64_t paletteAt = headerSize;
  uint64_t colourAt = paletteAt + 4 * colors;
  uint64_t colourStride = (uint64_t{static_cast<uint32_t>(width)} * bitCount + 31) / 32 * 4;
  uint64_t maskAt = colourAt + colourStride * height;
  uint64_t maskStride = (static_cast<uint32_t>(width) + 31) / 32 * 4;
  if (!in.Has(colourAt, colourStride * height)) return false;
  // 32-bit images carry their own alpha and may come without a mask.
  bool hasMask = in.Has(maskAt, maskStride * height);
  if (!hasMask && bitCount != 32) return false;

  Icon icon;
  icon.width = width;
  icon.height = height;
  icon.rgba.assign(size_t{4} * width * height, 0);
  bool anyAlpha = false;
  for (int y = 0; y < height; ++y) {
    size_t row = colourAt + colourStride * (height - 1 - y);  // rows are stored bottom-up
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &icon.rgba[(size_t{4} * (size_t{static_cast<uint32_t>(y)} * width + x))];
      if (bitCount <= 8) {
        size_t bit = size_t{static_cast<uint32_t>(x)} * bitCount;
        uint32_t index = (in.U8(row + bit / 8) >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
        if (index >= colors) return false;
        size_t entry = paletteAt + 4 * index;
        px[0] = in.U8(entry + 2);
        px[1] = in.U8(entry + 1);
        px[2] = in.U8(entry);
        px[3] = 255;
      } else {
        size_t at = row + size_t{static_cast<uint32_t>(x)} * (bitCount / 8);
        px[0] = in.U8(at + 2);
        px[1] = in.U8(at + 1);
        px[2] = in.U8(at);
        px[3] = bitCount == 32 ? in.U8(at + 3) : 255;
        anyAlpha = anyAlpha || (bitCount == 32 && px[3] != 0);
      }
    }
  }
  // An old-style 32-bit image leaves its alpha bytes at zero and relies on
  // the mask like every other depth.
  bool useMask = bitCount != 32 || !anyAlpha;
  for (int y = 0; y < height; ++y) {
    size_t row = maskAt + maskStride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &icon.rgba[(size_t{4} * (size_t{static_cast<uint32_t>(y)} * width + x))];
      if (useMask) px[3] = hasMask && (in.U8(row + x / 8) & (0x80 >> (x % 8))) ? 0 : 255;
      if (px[3] == 0) std::fill(px, px + 4, 0);
    }
  }
  *out = std::move(icon);
  return true;
}

// Area-weighted resampling in premultiplied alpha: shrinking averages the
// pixels a target pixel covers, growing by a whole factor repeats them.
Icon Scale(const Icon& src, int width, int height) {
  Icon dst;
  dst.width = width;
  dst.height = height;
  dst.rgba.assign(size_t{4} * width * height, 0);
  double sx = static_cast<double>(src.width) / width;
  double sy = static_cast<double>(src.height) / height;
  for (int y = 0; y < height; ++y) {
    double y0 = y * sy, y1 = (y + 1) * sy;
    for (int x = 0; x < width; ++x) {
      double x0 = x * sx, x1 = (x + 1) * sx;
      double sum[4] = {0, 0, 0, 0};
      double weightSum = 0;
      for (int v = static_cast<int>(y0); v < src.height && v < y1; ++v) {
        double wy = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
        for (int u = static_cast<int>(x0); u < src.width && u < x1; ++u) {
          double w = wy * (std::min<double>(u + 1, x1) - std::max<double>(u, x0));
          if (w <= 0) continue;
          const uint8_t* p = &src.rgba[size_t{4} * (size_t{static_cast<uint32_t>(v)} * src.width + u)];
          double a = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += w * a * p[c];
          sum[3] += w * p[3];
          weightSum += w;
        }
      }
      uint8_t* d = &dst.rgba[size_t{4} * (size_t{static_cast<uint32_t>(y)} * width + x)];
      if (weightSum <= 0 || sum[3] <= 0) continue;
      double alpha = sum[3] / weightSum;
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(std::clamp(sum[c] / (sum[3] / 255.0) + 0.5, 0.0, 255.0));
      d[3] = static_cast<uint8_t>(std::clamp(alpha + 0.5, 0.0, 255.0));
    }
  }
  return dst;
}

// Lower is better: an image of the exact size, then the smallest larger one
// (shrinking keeps more detail than growing), then the largest smaller one;
// among equals the deepest colour.
std::tuple<int, int64_t, int> Rank(const DirectoryEntry& entry, int width, int height) {
  int64_t area = int64_t{entry.width} * entry.height;
  int64_t wanted = int64_t{width} * height;
  if (width == 0 || height == 0) return {0, -area, -entry.bitCount};
  if (entry.width == width && entry.height == height) return {0, 0, -entry.bitCount};
  if (entry.width >= width && entry.height >= height) return {1, area, -entry.bitCount};
  return {2, wanted - area, -entry.bitCount};
}

}  // namespace

// A width or height of 0 asks for the largest image at its own size.
bool DecodeIco(const unsigned char* data, size_t size, int width, int height, Icon* out) {
  if (data == nullptr || out == nullptr || width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
    return false;
  Bytes file(data, size);
  if (!file.Has(0, 6) || file.U16(0) != 0 || file.U16(2) != 1) return false;
  uint32_t count = file.U16(4);
  if (count == 0 || !file.Has(6, 16 * uint64_t{count})) return false;
  std::vector<DirectoryEntry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = 6 + 16 * size_t{i};
    uint32_t bytes = file.U32(at + 8);
    uint32_t offset = file.U32(at + 12);
    if (!file.Has(offset, bytes)) continue;
    int w = file.U8(at) == 0 ? 256 : file.U8(at);
    int h = file.U8(at + 1) == 0 ? 256 : file.U8(at + 1);
    entries.push_back({w, h, static_cast<int>(file.U16(at + 6)), file.Slice(offset, bytes)});
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const DirectoryEntry& a, const DirectoryEntry& b) {
    return Rank(a, width, height) < Rank(b, width, height);
  });
  // The directory may describe an image wrongly; the next best one that
  // decodes is used instead.
  for (const DirectoryEntry& entry : entries) {
    Icon icon;
    if (!DecodeBitmap(entry.image, &icon)) continue;
    bool resize = width != 0 && height != 0 && (icon.width != width || icon.height != height);
    *out = resize ? Scale(icon, width, height) : std::move(icon);
    return true;
  }
  return false;
}

}  // namespace platform

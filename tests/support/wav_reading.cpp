/*
 * Independent reading side of the recording tests: raw bytes are fetched with POSIX calls and
 * decoded by hand. ReadRange does the actual reading; ReadWhole gives it the length from
 * FileLength, and ReadHeader asks it for the first 44 bytes and picks fields out by fixed offset.
 * ExpectWavHolding combines them, checking length first, then header, then data. Trouble is
 * recorded as a test failure, not thrown, so callers still get a value back.
 */
#include "tests/support/wav_reading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tindrel_test {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::vector<uint8_t> ReadRange(const std::string& path, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  // EXPECT_GE records the failure but does not return, so the bad descriptor must be stopped here.
  if (fd < 0) return {};
  size_t done = 0;
  while (done < count) {
    // pread may deliver less than asked, so the loop continues from offset + done until the count
    // is met, or end of file or an error ends it.
    const ssize_t got = pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  EXPECT_EQ(done, count) << "short read of " << path << " at " << offset;
  bytes.resize(done);
  return bytes;
}

uint64_t FileLength(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return static_cast<uint64_t>(info.st_size);
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  return ReadRange(path, 0, static_cast<size_t>(FileLength(path)));
}

WavHeader ReadHeader(const std::string& path) {
  const std::vector<uint8_t> b = ReadRange(path, 0, 44);
  WavHeader h;
  // ReadRange has already failed the test; the default header, with empty ids and zero numbers,
  // avoids indexing past the bytes that came.
  if (b.size() != 44) return h;
  const auto tag = [&](size_t at) { return std::string(reinterpret_cast<const char*>(&b[at]), 4); };
  h.riffId = tag(0);
  h.riffSize = Le32(&b[4]);
  h.waveId = tag(8);
  h.fmtId = tag(12);
  h.fmtSize = Le32(&b[16]);
  h.formatTag = Le16(&b[20]);
  h.channels = Le16(&b[22]);
  h.sampleRate = Le32(&b[24]);
  h.byteRate = Le32(&b[28]);
  h.blockAlign = Le16(&b[32]);
  h.bitsPerSample = Le16(&b[34]);
  h.dataId = tag(36);
  h.dataSize = Le32(&b[40]);
  return h;
}

void ExpectWavHolding(const std::string& path, const std::vector<uint8_t>& audio) {
  const uint64_t length = FileLength(path);
  // ASSERT leaves the function on a mismatch, so length is at least 44 below and length - 8 cannot
  // wrap. Three bytes of audio give length 47, riffSize 39 and dataSize 3.
  ASSERT_EQ(length, 44 + audio.size());
  const WavHeader h = ReadHeader(path);
  EXPECT_EQ(h.riffId, "RIFF");
  EXPECT_EQ(h.riffSize, length - 8);
  EXPECT_EQ(h.waveId, "WAVE");
  EXPECT_EQ(h.fmtId, "fmt ");
  EXPECT_EQ(h.fmtSize, 16u);
  EXPECT_EQ(h.formatTag, 1);
  EXPECT_EQ(h.channels, 1);
  EXPECT_EQ(h.sampleRate, 22050u);
  EXPECT_EQ(h.byteRate, 22050u);
  EXPECT_EQ(h.blockAlign, 1);
  EXPECT_EQ(h.bitsPerSample, 8);
  EXPECT_EQ(h.dataId, "data");
  EXPECT_EQ(h.dataSize, audio.size());
  EXPECT_TRUE(ReadRange(path, 44, audio.size()) == audio) << "the data differ from what was captured";
}

}  // namespace tindrel_test

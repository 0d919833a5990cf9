/*
 * Checks that generated sessions are real zlib streams of the size asked for, that equal arguments
 * give equal sessions, and that the rows read like a logger's list. The stream tests inflate what
 * syntheticXrz returns with a local helper, so zlib itself judges the data rather than the
 * generator's own arithmetic. The row tests ask for 64-byte sessions, which keeps dozens of them
 * cheap. Seeds are fixed, so each run sees the same data and a failure repeats.
 */
#include "sim/session_generator.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>

namespace vellastra::sim {
namespace {

// The whole inflated stream, or nullopt when it is not a complete zlib stream.
std::optional<Bytes> inflated(const Bytes& stream) {
  // The zeroed struct selects zlib's default allocators, which have to be set before inflateInit.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  Bytes out;
  Bytes buffer(1 << 16);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int result = Z_OK;
  // inflate returns Z_OK as long as it makes progress, so the loop drains the stream through the
  // 64 KiB buffer. A truncated stream ends it too: with no input left and nothing to write,
  // inflate returns Z_BUF_ERROR.
  while (result == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
  }
  // Leftover input counts as a failure, so bytes after the end of the stream are caught as well.
  const bool complete = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!complete) return std::nullopt;
  return out;
}

TEST(SessionGenerator, StreamsHaveTheSizeAskedForAndInflateToXrk) {
  std::vector<std::int64_t> sizes = {100, 4096, 70000, 1 << 20, (1 << 20) + 3};
  // Around the boundaries of stored blocks, where one more byte of input
  // means six more bytes of output.
  for (std::int64_t size = 65520; size < 65600; ++size) sizes.push_back(size);
  for (std::int64_t size = 131080; size < 131140; ++size) sizes.push_back(size);
  for (std::int64_t size : sizes) {
    const Bytes stream = syntheticXrz(size, 42);
    ASSERT_EQ(stream.size(), static_cast<std::size_t>(size));
    EXPECT_EQ(stream[0], 0x78);  // a zlib header
    const std::optional<Bytes> data = inflated(stream);
    ASSERT_TRUE(data) << size;
    ASSERT_GE(data->size(), 5u);
    EXPECT_EQ(std::string(data->begin(), data->begin() + 5), "<hCNF");
  }
}

TEST(SessionGenerator, TinySizesGiveTheSmallestStream) {
  // A quarter of 1 is 0, so the text is clamped to the five bytes of the magic; even that needs
  // more than one byte of output.
  const Bytes stream = syntheticXrz(1, 3);
  EXPECT_LT(stream.size(), 40u);
  EXPECT_TRUE(inflated(stream));
}

TEST(SessionGenerator, SameSeedSameSessions) {
  const auto first = generateSessions(4, 9, {5000, 9000});
  const auto again = generateSessions(4, 9, {5000, 9000});
  const auto other = generateSessions(4, 10, {5000, 9000});
  ASSERT_EQ(first.size(), 4u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].bytes, again[i].bytes);
    EXPECT_EQ(first[i].date, again[i].date);
    EXPECT_EQ(first[i].driver, again[i].driver);
    EXPECT_NE(first[i].bytes, other[i].bytes);
    EXPECT_EQ(first[i].bytes.size(), i % 2 == 0 ? 5000u : 9000u);
  }
  EXPECT_EQ(first[0].name, "a_0001.xrz");
  EXPECT_EQ(first[3].name, "a_0004.xrz");
}

TEST(SessionGenerator, RowsLookLikeALoggersList) {
  const auto sessions = generateSessions(40, 5, {64});
  std::set<std::string> drivers;
  std::set<std::string> tracks;
  for (const SimFile& file : sessions) {
    ASSERT_EQ(file.date.size(), 10u);  // dd/mm/yyyy
    EXPECT_EQ(file.date[2], '/');
    ASSERT_EQ(file.hour.size(), 8u);  // hh:mm:ss
    ASSERT_TRUE(file.laps && file.bestLapNumber);
    EXPECT_GE(*file.bestLapNumber, 1);
    EXPECT_LE(*file.bestLapNumber, *file.laps);
    EXPECT_FALSE(file.bestLap.empty());
    drivers.insert(file.driver);
    tracks.insert(file.track);
  }
  auto withComma = [](const std::set<std::string>& names) {
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& n) { return n.find(',') != std::string::npos; });
  };
  EXPECT_GT(withComma(drivers), 0);
  EXPECT_GT(withComma(tracks), 0);
  // Fewer comma names than names means that at least one track has none, so both the quoted and
  // the plain form of a cell occur.
  EXPECT_LT(withComma(tracks), static_cast<long>(tracks.size()));
}

// "dd/mm/yyyy" and "hh:mm:ss" as "yyyymmddhhmmss", which sorts as the moments do.
std::string sortableStart(const SimFile& file) {
  // 05/03/2024 at 09:07:30 becomes 20240305090730.
  return file.date.substr(6, 4) + file.date.substr(3, 2) + file.date.substr(0, 2) +
         file.hour.substr(0, 2) + file.hour.substr(3, 2) + file.hour.substr(6, 2);
}

// As on a logger, a later number is a later session: the list read by its
// dates is in the order of its names.
TEST(SessionGenerator, StartsGrowWithTheSessionNumbers) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    const auto sessions = generateSessions(60, seed, {64});
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      const SimFile& file = sessions[i];
      // Comparing as text works because each field has two digits.
      EXPECT_GE(file.hour, "08:00:00") << file.name;
      EXPECT_LE(file.hour, "18:59:59") << file.name;
      if (i == 0) continue;
      EXPECT_LT(sortableStart(sessions[i - 1]), sortableStart(file))
          << sessions[i - 1].name << " " << sessions[i - 1].date << " " << sessions[i - 1].hour
          << ", " << file.name << " " << file.date << " " << file.hour;
    }
  }
}

TEST(SessionGenerator, DefaultSizesStayWithinTheirRange) {
  struct Case {
    std::int64_t maxSize;
    std::size_t low, high;
  };
  // A largest size below the smallest stream gives the smallest stream.
  const Case cases[] = {
      {64 * 1024, smallestGeneratedSession, 64 * 1024}, {5000, 5000, 5000}, {0, 1, 40}};
  // A largest size of 5000 lies under the 8192-byte lower bound, which then drops to 5000 as well;
  // 0 is raised to 1 first, since its logarithm is not finite.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxSize);
    for (const SimFile& file : generateSessions(12, 2, {}, c.maxSize)) {
      EXPECT_GE(file.bytes.size(), c.low);
      EXPECT_LE(file.bytes.size(), c.high);
    }
  }
}

}  // namespace
}  // namespace vellastra::sim

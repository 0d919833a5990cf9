#include "sim/session_generator.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellastra::sim {

namespace {

// SplitMix64: tiny, fast, and the same sequence on every platform, which the
// standard distributions do not promise.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [low, high].
  std::int64_t between(std::int64_t low, std::int64_t high) {
    // low must not exceed high, or the divisor can become zero. between(8, 18) takes the remainder
    // by 11 and so gives 8 to 18.
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the power of 53.
  // The result is at least 0 and stays below 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[next() % N];
  }

 private:
  std::uint64_t state_;
};

constexpr std::string_view xrkMagic = "<hCNF";

Bytes telemetryText(std::size_t length, Random& random) {
  std::string text(xrkMagic);
  text += " vellastra-sim synthetic session\n";
  // Fifty samples make one second, so sample 75 prints as t=1.50. The last line usually overshoots
  // the length and is cut by the resize below.
  for (unsigned sample = 0; text.size() < length; ++sample) {
    char line[96];
    std::snprintf(line, sizeof line, "t=%u.%02u rpm=%u speed=%u water=%u gx=%d\n", sample / 50,
                  (sample % 50) * 2, 9000 + static_cast<unsigned>(random.next() % 5000),
                  40 + static_cast<unsigned>(random.next() % 80),
                  48 + static_cast<unsigned>(random.next() % 8),
                  static_cast<int>(random.next() % 300) - 150);
    text += line;
  }
  // Even a length of 0 keeps the five characters of the magic.
  text.resize(std::max(length, xrkMagic.size()));
  return Bytes(text.begin(), text.end());
}

Bytes noise(std::size_t length, Random& random) {
  Bytes bytes(length);
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const std::uint64_t word = random.next();
    for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  // One more word fills the last 0 to 7 bytes; it is drawn even when none remain. Shifting takes
  // the low byte first, which gives the same order on any machine.
  const std::uint64_t word = random.next();
  for (int k = 0; i < length; ++i, ++k) bytes[i] = static_cast<std::uint8_t>(word >> (8 * k));
  return bytes;
}

// The text compressed for real, then the noise stored: real DEFLATE blocks for
// any reader to decode, at the speed of a copy for the bulk. `extraFlush` adds
// an empty block, which moves the output size by a few bytes.
Bytes zlibStream(const Bytes& text, const Bytes& bulk, std::size_t bulkLength, bool extraFlush) {
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("deflateInit failed");
  // The calls below run once each and cannot grow the buffer, so it must hold the whole stream
  // from the start. The extra 1024 bytes leave room for the level change and the flush.
  Bytes out(deflateBound(&stream, text.size() + bulkLength) + 1024);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  stream.next_in = const_cast<Bytef*>(text.data());
  stream.avail_in = static_cast<uInt>(text.size());
  // deflateParams writes out the text taken in so far at the old level before it switches to
  // storing. Only then may next_in move on to the bulk.
  bool ok = deflate(&stream, Z_NO_FLUSH) == Z_OK &&
            deflateParams(&stream, Z_NO_COMPRESSION, Z_DEFAULT_STRATEGY) == Z_OK;
  stream.next_in = const_cast<Bytef*>(bulk.data());
  stream.avail_in = static_cast<uInt>(bulkLength);
  if (ok && extraFlush) ok = deflate(&stream, Z_SYNC_FLUSH) == Z_OK;
  ok = ok && deflate(&stream, Z_FINISH) == Z_STREAM_END;
  out.resize(stream.total_out);
  // Has to run after a failure too, so the error is thrown only once the stream's memory has been
  // released.
  deflateEnd(&stream);
  if (!ok) throw std::runtime_error("deflate failed");
  return out;
}

// Finds the bulk length that makes the stream exactly `size` bytes long.
// Outside the block boundaries one more bulk byte is one more output byte, so
// a step or two finds it. A boundary that jumps over `size` leaves the closest
// stream found, not exact.
struct Attempt {
  Bytes stream;
  bool exact = false;
};

// Subtracts the smaller from the larger, since an unsigned difference would otherwise wrap.
std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

Attempt streamOfSize(const Bytes& text, const Bytes& bulk, std::size_t size, bool extraFlush) {
  Attempt best;
  // The bulk lengths last seen to give a stream that is too short and one that is too long.
  std::optional<std::size_t> under, over;
  // Only a starting point: it assumes the text shrinks to half, and the steps below correct it by
  // the difference they measure.
  const std::size_t guess = text.size() / 2 + 64;
  std::size_t length = std::min(bulk.size(), size > guess ? size - guess : 0);
  for (int step = 0; step < 64; ++step) {
    Bytes out = zlibStream(text, bulk, length, extraFlush);
    const std::size_t got = out.size();
    // The closest stream so far is kept, and a tie keeps the earlier one. got was read beforehand
    // because out may be moved away here.
    if (best.stream.empty() || distance(got, size) < distance(best.stream.size(), size)) {
      best.stream = std::move(out);
    }
    if (got == size) {
      best.exact = true;
      return best;
    }
    if (got < size) {
      // All the bulk is in use already, so no longer stream can be made.
      if (length == bulk.size()) return best;
      under = length;
    } else {
      if (length == 0) return best;  // the smallest stream there is
      over = length;
    }
    if (under && over) {
      // With both sides known, halving replaces the measured step: 500 and 510 lead to 505.
      // Between 500 and 501 no length is left to try, so the closest stream stands.
      if (*over - *under <= 1) return best;
      length = *under + (*over - *under) / 2;
    } else if (under) {
      length = std::min(bulk.size(), length + (size - got));
    } else {
      // Held at zero, as length is unsigned.
      length -= std::min(length, got - size);
    }
  }
  return best;
}

std::string twoDigits(std::int64_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(value));
  return text;
}

// Days since 1970-01-01 to "dd/mm/yyyy" (H. Hinnant's civil_from_days).
std::string dateText(std::int64_t days) {
  // Counts from 1 March of year 0, which puts the leap day at the end of a year. The shifted count
  // must not be negative, because the division rounds toward zero. Day 19723 becomes 739191: era
  // 5, day 8706 of the era, year 23 and day 306 of that year, which ends as 01/01/2024.
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return twoDigits(day) + "/" + twoDigits(month) + "/" + std::to_string(year);
}

std::string lapTime(std::int64_t milliseconds) {
  char text[24];
  // 62345 becomes 1:02.345.
  std::snprintf(text, sizeof text, "%d:%02d.%03d", static_cast<int>(milliseconds / 60000),
                static_cast<int>(milliseconds / 1000 % 60), static_cast<int>(milliseconds % 1000));
  return text;
}

constexpr const char* drivers[] = {"Alex Morgan",  "Rossi, Giulia", "Sam Okafor", "Zoë Müller",
                                   "Park, Ji-woo", "Marta Nowak",   "Tom Becker"};
constexpr const char* tracks[] = {"North Loop",  "Lakeside, East Circuit", "Harbour Kart Arena",
                                  "Pine Valley", "Sandy Bay, Short",       "Ridgeway Raceway"};
constexpr const char* vehicles[] = {"KZ2", "OK-Junior", "X30 Senior", "Rotax Max", "Mini 60"};
constexpr const char* championships[] = {"Club Cup 2024", "Winter Series", "",
                                         "Regional Trophy, Round 3"};
// The repeated entry makes pick choose outdoor about two times in three.
constexpr const char* venueTypes[] = {"outdoor", "outdoor", "indoor"};
constexpr const char* modes[] = {"race", "practice", "qualifying"};

constexpr std::int64_t firstDayOf2024 = 19723;  // days since 1970-01-01
constexpr std::int64_t secondsPerDay = 24 * 3600;
constexpr std::int64_t lastStartOfADay = 19 * 3600 - 1;  // sessions start from 08:00 to 18:59:59

std::int64_t sessionSize(std::size_t index, const std::vector<std::int64_t>& sizes,
                         std::int64_t maxSize, Random& random) {
  // Given sizes are used in turn and start over, so with three of them index 3 gets the first
  // again. Nothing is drawn from random in that case.
  if (!sizes.empty()) return sizes[index % sizes.size()];
  // At least 1 on both ends: the log of 0 would make the size NaN.
  const double high = static_cast<double>(std::max<std::int64_t>(maxSize, 1));
  const double low = std::min(static_cast<double>(smallestGeneratedSession), high);
  // Even on a logarithmic scale, so small sizes are as likely as large ones in proportion. With
  // ends of 1000 and 100000, a draw of 0.5 gives about 10000.
  return static_cast<std::int64_t>(
      std::exp(std::log(low) + random.unit() * (std::log(high) - std::log(low))));
}

// When a session on `day` starts, in seconds since 1970-01-01: a time drawn
// from 08:00 to 18:59:59. On a logger a later number is a later session, so a
// start that is not after the last one's moves to 10 to 70 minutes after it,
// or to the drawn time of the next day when that would be past the day's last
// start. The draws stay the same either way, and with them every byte.
std::int64_t startOn(std::int64_t day, std::optional<std::int64_t> last, Random& random) {
  const std::int64_t hour = random.between(8, 18);
  const std::int64_t minute = random.between(0, 59);
  const std::int64_t second = random.between(0, 59);
  const std::int64_t timeOfDay = hour * 3600 + minute * 60 + second;
  const std::int64_t drawn = day * secondsPerDay + timeOfDay;
  if (!last || drawn > *last) return drawn;
  const std::int64_t lastDay = *last / secondsPerDay;
  const std::int64_t later = *last + 600 + minute * 60 + second;
  if (later - lastDay * secondsPerDay <= lastStartOfADay) return later;
  return (lastDay + 1) * secondsPerDay + timeOfDay;
}

std::string clockText(std::int64_t secondOfDay) {
  return twoDigits(secondOfDay / 3600) + ":" + twoDigits(secondOfDay / 60 % 60) + ":" +
         twoDigits(secondOfDay % 60);
}

void describe(SimFile& file, std::int64_t start, Random& random) {
  char name[32];
  file.date = dateText(start / secondsPerDay);
  file.hour = clockText(start % secondsPerDay);
  file.laps = random.between(3, 28);
  file.bestLapNumber = random.between(1, *file.laps);
  file.bestLap = lapTime(random.between(42000, 64999));
  file.driver = random.pick(drivers);
  const std::size_t track = random.next() % std::size(tracks);
  file.track = tracks[track];
  file.vehicle = random.pick(vehicles);
  file.championship = random.pick(championships);
  file.venueType = random.pick(venueTypes);
  file.mode = random.pick(modes);
  std::snprintf(name, sizeof name, "%zu", 1001 + track);
  file.trk = name;
}

}  // namespace

Bytes syntheticXrz(std::int64_t size, std::uint64_t seed) {
  Random random(seed);
  const std::size_t target = static_cast<std::size_t>(std::max<std::int64_t>(size, 0));
  const Bytes text =
      telemetryText(std::clamp<std::size_t>(target / 4, xrkMagic.size(), 16384), random);
  // Stored noise does not shrink, so as many bytes as the target are enough for the search to
  // reach it.
  const Bytes bulk = noise(target, random);
  Attempt plain = streamOfSize(text, bulk, target, false);
  if (plain.exact) return std::move(plain.stream);
  // The empty block shifts the output, so this search may hit a size the first one jumped over. If
  // neither is exact, the closer stream is returned and a tie goes to the plain one; the result
  // can therefore differ from the size asked for.
  Attempt flushed = streamOfSize(text, bulk, target, true);
  if (flushed.exact ||
      distance(flushed.stream.size(), target) < distance(plain.stream.size(), target)) {
    return std::move(flushed.stream);
  }
  return std::move(plain.stream);
}

std::vector<SimFile> generateSessions(std::size_t count, std::uint64_t seed,
                                      const std::vector<std::int64_t>& sizes,
                                      std::int64_t maxSize) {
  Random random(seed);
  std::vector<SimFile> files;
  std::int64_t day = firstDayOf2024 + random.between(40, 240);
  std::optional<std::int64_t> last;
  for (std::size_t i = 0; i < count; ++i) {
    SimFile file;
    char name[32];
    std::snprintf(name, sizeof name, "a_%04zu.xrz", i + 1);
    file.name = name;
    day += random.between(0, 2);
    last = startOn(day, last, random);
    day = *last / secondsPerDay;
    describe(file, *last, random);
    file.bytes = syntheticXrz(sessionSize(i, sizes, maxSize, random), random.next());
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace vellastra::sim

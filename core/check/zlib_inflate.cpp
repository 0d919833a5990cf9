/*
 * Inflates a zlib stream's DEFLATE body through one 64 KiB buffer, adding up the output length and
 * copying out just the first bytes. The entry function cuts off the header, then a loop hands
 * input to zlib and drains its output until the final block ends. A failure gives an empty
 * optional, not a partial summary.
 */
#include "core/check/zlib_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace vellastra {

namespace {

// The two header bytes plus the shortest DEFLATE block and trailer that a
// real stream can have.
constexpr std::size_t minimumStreamBytes = 7;
constexpr std::size_t zlibHeaderBytes = 2;

class RawInflater {
 public:
  // Negative window bits select raw DEFLATE, so zlib expects no header or trailer.
  RawInflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~RawInflater() {
    if (ready_) inflateEnd(&stream_);
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  std::optional<InflatedSummary> run(ByteView input, std::size_t headBytes) {
    if (!ready_) return std::nullopt;
    InflatedSummary summary;
    std::array<Bytef, 65536> out{};
    while (true) {
      feed(input);
      stream_.next_out = out.data();
      stream_.avail_out = static_cast<uInt>(out.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = out.size() - stream_.avail_out;
      // Comes before the status checks because the round that ends the stream can still bring
      // output.
      keep(summary, ByteView(out.data(), produced), headBytes);
      if (status == Z_STREAM_END) return summary;
      if (status != Z_OK) return std::nullopt;  // damaged, or ended early (Z_BUF_ERROR)
    }
  }

 private:
  // zlib counts input in uInt; hand over at most that much at a time.
  void feed(ByteView& input) {
    // Unread input must stay where next_in points. With nothing left to give, inflate makes no
    // progress and run() fails.
    if (stream_.avail_in > 0 || input.empty()) return;
    const std::size_t take = std::min<std::size_t>(input.size(), UINT_MAX);
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(take);
    input = input.subspan(take);
  }

  static void keep(InflatedSummary& summary, ByteView produced, std::size_t headBytes) {
    summary.length += static_cast<std::int64_t>(produced.size());
    // The min keeps the unsigned subtraction from wrapping: with headBytes 6 and 4 bytes held, 2
    // are wanted.
    const std::size_t wanted = headBytes - std::min(headBytes, summary.head.size());
    const std::size_t take = std::min(wanted, produced.size());
    summary.head.insert(summary.head.end(), produced.begin(), produced.begin() + take);
  }

  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

std::optional<InflatedSummary> inflateZlib(ByteView stream, std::size_t headBytes) {
  if (stream.size() < minimumStreamBytes) return std::nullopt;
  RawInflater inflater;
  return inflater.run(stream.subspan(zlibHeaderBytes), headBytes);
}

}  // namespace vellastra

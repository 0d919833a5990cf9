/*
 * Opens a TCP connection to the logger, greets it, and passes whole frames over it. open() drops
 * an earlier connection, connects, sends HELLO and keeps the payload of the reply; send() and the
 * two receives then work on the same socket. Both receives go through receiveWith, where socket
 * and frame failures become DeviceErrors. close() drops reader and socket, after which sending and
 * receiving fail as not open until the next open().
 */
#include "core/link/device_connection.h"

#include <cerrno>
#include <utility>

#include "core/base/log.h"
#include "core/base/platform_words.h"
#include "core/base/text.h"
#include "core/link/device_error.h"

namespace vellastra {
namespace {

constexpr std::string_view tag = "device";
constexpr const char* notOpenMessage = marked("The connection to the MyChron is not open.");

bool isNoRoute(int code) {
  return code == ENETDOWN || code == ENETUNREACH || code == EHOSTDOWN || code == EHOSTUNREACH;
}

std::string describeFrame(const Frame& frame) {
  return frame.tag + " " + std::to_string(frame.payload.size()) + " B, " + hex(frame.payload, 32);
}

// Two cases change names here: the socket error `cancelled` means the keepalive stalled and
// becomes `stalled`, while `stopped`, from the stop flag, becomes the device error `cancelled`.
// Callers thus see a stop as cancelled and silence as stalled.
DeviceError receiveFailure(const SocketError& error, const Sentence& what) {
  switch (error.kind()) {
    case SocketError::Case::timeout:
      return DeviceError::stalled(
          {marked("The MyChron went quiet while this helper was waiting for {1}."), {what}});
    case SocketError::Case::closed:
      return DeviceError::dropped(
          {marked("The MyChron closed the connection while this helper was waiting for {1}."),
           {what}});
    case SocketError::Case::cancelled:
      return DeviceError::stalled(
          {marked("The MyChron stopped answering its keepalive while this helper was waiting "
                  "for {1}."),
           {what}});
    case SocketError::Case::stopped: return DeviceError::cancelled(stoppedSentence());
    default:
      return DeviceError::dropped({marked("The connection failed while waiting for {1}: {2}."),
                                   {what, error.description()}});
  }
}

FrameView readInPlace(FrameReader& reader, const ReceiveWatch& watch, double timeout) {
  return reader.readFrameInPlace(watch, timeout);
}

}  // namespace

// The size is tested first, so a short payload is never read past its end. Setting bit 0x10 folds
// both known values into one: 0x09 and 0x19 give 0x19, while 0x08 gives 0x18 and is unfamiliar.
bool isFamiliarHelloReply(ByteView payload) {
  return payload.size() >= 6 && payload[4] == 0x06 && (payload[5] | 0x10) == 0x19;
}

// Built on the first call and kept for the life of the program, so the reference stays valid.
const Bytes& helloMessage() {
  static const Bytes message = [] {
    const std::uint8_t payload[] = {0x00, 0x00, 0x00, 0x00, 0x06, 0x08, 0x00, 0x00};
    return makeFrame("STCP", payload);
  }();
  return message;
}

// The error number picks the sentence; the text of the error is only quoted. Connect errors
// without a sentence of their own get the general one.
Sentence unreachableMessage(const SocketError& error, const std::string& host, std::uint16_t port) {
  const std::string address = host + ":" + std::to_string(port);
  switch (error.kind()) {
    case SocketError::Case::connect:
      if (isNoRoute(error.code())) {
        const PlatformWords& words = platformWords();
        return {marked("{1} has no route to {2} ({3}). It is probably not on the MyChron's "
                       "Wi-Fi, or {4} is blocking local network access for this app."),
                {Sentence(words.thisComputerStart.data(), {}), host, error.detail(),
                 Sentence(words.networkGuard.data(), {})}};
      }
      if (error.code() == ECONNREFUSED) {
        return {marked("{1} refused the connection on port {2}. The MyChron takes one "
                       "connection at a time, so Race Studio (or another copy of this helper) "
                       "may be holding it."),
                {host, std::to_string(port)}};
      }
      return {marked("Could not connect to {1}: {2}."), {address, error.detail()}};
    case SocketError::Case::timeout:
      return {marked("Nothing answered at {1} within the time allowed."), {address}};
    default: return {marked("Could not connect to {1}: {2}."), {address, error.description()}};
  }
}

DeviceConnection::DeviceConnection(LinkConfig config, std::shared_ptr<Keepalive> keepalive,
                                   std::shared_ptr<StopFlag> stop)
    : config_(std::move(config)),
      keepalive_(std::move(keepalive)),
      stop_(std::move(stop)),
      lastBytes_(Clock::now()) {}

DeviceConnection::~DeviceConnection() { close(); }

void DeviceConnection::open(const std::function<void()>& connected) {
  // Makes open() usable again on a connection that was open: the earlier reader and socket are
  // gone before connect() sets new ones.
  close();
  const auto started = Clock::now();
  Log::debug(tag, "connecting to " + config_.deviceHost + ":" + std::to_string(config_.tcpPort));
  connect();
  if (connected) connected();
  if (Log::verbose) {
    Log::debug(tag,
               "connected in " + formatFixed(millisecondsSince(started), 0) + " ms; sending HELLO");
  }
  send(helloMessage());
  Frame reply = receive({marked("the reply to HELLO"), {}});
  // Kept before it is judged: an unfamiliar reply is only logged as a warning and does not fail
  // open().
  helloReply_ = reply.payload;
  judgeHelloReply(reply);
}

void DeviceConnection::connect() {
  try {
    // Assigned only on success, so after a failed connect socket_ is still empty from the close()
    // in open() and isOpen() is false.
    socket_ = std::make_shared<TCPSocket>(TCPSocket::connect(config_.deviceHost, config_.tcpPort,
                                                             config_.connectTimeout, stop_.get()));
  } catch (const SocketError& error) {
    if (error.kind() == SocketError::Case::stopped) throw DeviceError::cancelled(stoppedSentence());
    throw DeviceError::unreachable(unreachableMessage(error, config_.deviceHost, config_.tcpPort));
  }
  reader_ = std::make_unique<FrameReader>(socket_);
  // The reader is ours alone and goes before we do.
  reader_->onBytes = [this] { lastBytes_ = Clock::now(); };
}

void DeviceConnection::judgeHelloReply(const Frame& reply) const {
  if (isFamiliarHelloReply(reply.payload)) {
    Log::debug(tag, "HELLO answered (" + describeFrame(reply) + ")");
  } else {
    Log::warn(tag, "HELLO was answered with an unfamiliar reply: " + describeFrame(reply));
  }
}

void DeviceConnection::send(ByteView bytes) {
  if (!socket_) throw DeviceError::dropped({notOpenMessage, {}});
  try {
    socket_->send(bytes, config_.frameTimeout);
  } catch (const SocketError& error) {
    if (error.kind() == SocketError::Case::timeout) {
      throw DeviceError::stalled({marked("The MyChron stopped accepting data."), {}});
    }
    throw DeviceError::dropped(
        {marked("The MyChron closed the connection ({1})."), {error.description()}});
  }
}

// `what` is called only when a socket error is caught, so a successful read never pays for
// building the sentence. The watch borrows plain pointers for the length of this one read; passing
// `this` gives it lastBytes(), the time TCP data last came in.
template <typename Name, typename Read>
auto DeviceConnection::receiveWith(const Name& what, Read read) {
  if (!reader_) throw DeviceError::dropped({notOpenMessage, {}});
  try {
    const ReceiveWatch watch{stop_.get(), keepalive_.get(), this, config_.keepaliveStall,
                             config_.streamQuiet};
    return read(*reader_, watch, config_.frameTimeout);
  } catch (const SocketError& error) {
    throw receiveFailure(error, what());
  } catch (const FrameError& error) {
    throw DeviceError::unexpected(
        {marked("The MyChron's reply could not be read: {1}."), {error.description()}});
  }
}

Frame DeviceConnection::receive(const Sentence& what) {
  return receiveWith([&] { return what; },
                     [](FrameReader& reader, const ReceiveWatch& watch, double timeout) {
                       return reader.readFrame(watch, timeout);
                     });
}

FrameView DeviceConnection::receiveDataInPlace(std::uint32_t offset, const std::string& label) {
  return receiveWith(
      [&] {
        return Sentence(marked("data at {1} of {2}"), {std::to_string(offset), label});
      },
      readInPlace);
}

void DeviceConnection::close() {
  // The reader goes first, as it shares the socket. The explicit close() does not depend on
  // socket_ being the last holder of the shared pointer. On a second call both pointers are null
  // and nothing happens.
  reader_.reset();
  if (socket_) socket_->close();
  socket_.reset();
}

bool DeviceConnection::isOpen() const { return socket_ != nullptr; }

const Bytes& DeviceConnection::helloReply() const { return helloReply_; }

const LinkConfig& DeviceConnection::config() const { return config_; }

const std::shared_ptr<StopFlag>& DeviceConnection::stop() const { return stop_; }

// Until the first bytes arrive this is the time of construction, which the constructor puts in.
Clock::time_point DeviceConnection::lastBytes() const { return lastBytes_; }

}  // namespace vellastra

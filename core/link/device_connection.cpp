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
const std::string notOpenMessage = "The connection to the MyChron is not open.";

bool isNoRoute(int code) {
  return code == ENETDOWN || code == ENETUNREACH || code == EHOSTDOWN || code == EHOSTUNREACH;
}

std::string describeFrame(const Frame& frame) {
  return frame.tag + " " + std::to_string(frame.payload.size()) + " B, " + hex(frame.payload, 32);
}

DeviceError receiveFailure(const SocketError& error, const std::string& what) {
  switch (error.kind()) {
    case SocketError::Case::timeout:
      return DeviceError::stalled("The MyChron went quiet while this helper was waiting for " +
                                  what + ".");
    case SocketError::Case::closed:
      return DeviceError::dropped(
          "The MyChron closed the connection while this helper was waiting for " + what + ".");
    case SocketError::Case::cancelled:
      return DeviceError::stalled(
          "The MyChron stopped answering its keepalive while this helper was waiting for " + what +
          ".");
    case SocketError::Case::stopped: return DeviceError::cancelled(stoppedMessage);
    default:
      return DeviceError::dropped("The connection failed while waiting for " + what + ": " +
                                  error.description() + ".");
  }
}

FrameView readInPlace(FrameReader& reader, const ReceiveWatch& watch, double timeout) {
  return reader.readFrameInPlace(watch, timeout);
}

}  // namespace

bool isFamiliarHelloReply(ByteView payload) {
  return payload.size() >= 6 && payload[4] == 0x06 && (payload[5] | 0x10) == 0x19;
}

const Bytes& helloMessage() {
  static const Bytes message = [] {
    const std::uint8_t payload[] = {0x00, 0x00, 0x00, 0x00, 0x06, 0x08, 0x00, 0x00};
    return makeFrame("STCP", payload);
  }();
  return message;
}

std::string unreachableMessage(const SocketError& error, const std::string& host,
                               std::uint16_t port) {
  const std::string address = host + ":" + std::to_string(port);
  switch (error.kind()) {
    case SocketError::Case::connect:
      if (isNoRoute(error.code())) {
        const PlatformWords& words = platformWords();
        return std::string(words.thisComputerStart) + " has no route to " + host + " (" +
               error.detail() + "). It is probably not on the MyChron's Wi-Fi, or " +
               std::string(words.networkGuard) + " is blocking local network access for this app.";
      }
      if (error.code() == ECONNREFUSED) {
        return host + " refused the connection on port " + std::to_string(port) +
               ". The MyChron takes one connection at a time, so Race Studio (or another copy "
               "of this helper) may be holding it.";
      }
      return "Could not connect to " + address + ": " + error.detail() + ".";
    case SocketError::Case::timeout:
      return "Nothing answered at " + address + " within the time allowed.";
    default: return "Could not connect to " + address + ": " + error.description() + ".";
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
  Frame reply = receive("the reply to HELLO");
  helloReply_ = reply.payload;
  judgeHelloReply(reply);
}

void DeviceConnection::connect() {
  try {
    socket_ = std::make_shared<TCPSocket>(TCPSocket::connect(config_.deviceHost, config_.tcpPort,
                                                             config_.connectTimeout, stop_.get()));
  } catch (const SocketError& error) {
    if (error.kind() == SocketError::Case::stopped) throw DeviceError::cancelled(stoppedMessage);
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
  if (!socket_) throw DeviceError::dropped(notOpenMessage);
  try {
    socket_->send(bytes, config_.frameTimeout);
  } catch (const SocketError& error) {
    if (error.kind() == SocketError::Case::timeout) {
      throw DeviceError::stalled("The MyChron stopped accepting data.");
    }
    throw DeviceError::dropped("The MyChron closed the connection (" + error.description() + ").");
  }
}

template <typename Name, typename Read>
auto DeviceConnection::receiveWith(const Name& what, Read read) {
  if (!reader_) throw DeviceError::dropped(notOpenMessage);
  try {
    const ReceiveWatch watch{stop_.get(), keepalive_.get(), this, config_.keepaliveStall,
                             config_.streamQuiet};
    return read(*reader_, watch, config_.frameTimeout);
  } catch (const SocketError& error) {
    throw receiveFailure(error, what());
  } catch (const FrameError& error) {
    throw DeviceError::unexpected("The MyChron's reply could not be read: " + error.description() +
                                  ".");
  }
}

Frame DeviceConnection::receive(const std::string& what) {
  return receiveWith([&] { return what; },
                     [](FrameReader& reader, const ReceiveWatch& watch, double timeout) {
                       return reader.readFrame(watch, timeout);
                     });
}

FrameView DeviceConnection::receiveDataInPlace(std::uint32_t offset, const std::string& label) {
  return receiveWith([&] { return "data at " + std::to_string(offset) + " of " + label; },
                     readInPlace);
}

void DeviceConnection::close() {
  reader_.reset();
  if (socket_) socket_->close();
  socket_.reset();
}

bool DeviceConnection::isOpen() const { return socket_ != nullptr; }

const Bytes& DeviceConnection::helloReply() const { return helloReply_; }

const LinkConfig& DeviceConnection::config() const { return config_; }

const std::shared_ptr<StopFlag>& DeviceConnection::stop() const { return stop_; }

Clock::time_point DeviceConnection::lastBytes() const { return lastBytes_; }

}  // namespace vellastra

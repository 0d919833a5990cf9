#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/base/bytes.h"
#include "core/base/translation.h"
#include "core/link/frame.h"
#include "core/link/keepalive.h"
#include "core/link/link_config.h"
#include "core/link/socket.h"
#include "core/link/socket_error.h"
#include "core/link/stop_flag.h"

namespace vellastra {

// The greeting sent first on every connection: an STCP frame with the payload
// 00 00 00 00 06 08 00 00 (28 bytes on the wire).
const Bytes& helloMessage();
// Whether a HELLO reply is one the known models send: 06 09 at bytes 4 and 5
// on a 5S, 06 19 on a MyChron 5.
bool isFamiliarHelloReply(ByteView payload);

// The sentence for a connect that failed with `error`.
Sentence unreachableMessage(const SocketError& error, const std::string& host, std::uint16_t port);

// One greeted TCP connection to the logger. Every socket and frame failure
// leaves it as a DeviceError naming what was awaited. Waits watch the stop
// flag and the keepalive, either of which may be absent.
//
// Used by one thread at a time; only the stop flag is set from other threads.
class DeviceConnection : public ConnectionActivity {
 public:
  DeviceConnection(LinkConfig config, std::shared_ptr<Keepalive> keepalive,
                   std::shared_ptr<StopFlag> stop);
  ~DeviceConnection() override;
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  // Connects and greets, telling `connected` (when given) between the two.
  // Throws DeviceError; the caller closes after a failure.
  void open(const std::function<void()>& connected = {});
  // Sends one whole message within frameTimeout. Throws DeviceError.
  void send(ByteView bytes);
  // The next frame; `what` names it in messages ("the reply to HELLO").
  // Throws DeviceError.
  Frame receive(const Sentence& what);
  // The data reply for byte `offset` of `label`, read in place: the views
  // hold until the next receive. Its name ("data at 4096 of 1:/mem/a.xrz") is
  // made only when a failure needs it.
  FrameView receiveDataInPlace(std::uint32_t offset, const std::string& label);
  // Safe at any time, also twice.
  void close();

  bool isOpen() const;
  const Bytes& helloReply() const;  // empty until the logger answered HELLO
  const LinkConfig& config() const;
  const std::shared_ptr<StopFlag>& stop() const;
  Clock::time_point lastBytes() const override;

 private:
  void connect();
  void judgeHelloReply(const Frame& reply) const;
  // One read of `read(reader, watch, timeout)`, its failures turned into
  // DeviceErrors that name the awaited reply, as `what()` makes it.
  template <typename Name, typename Read>
  auto receiveWith(const Name& what, Read read);

  LinkConfig config_;
  std::shared_ptr<Keepalive> keepalive_;
  std::shared_ptr<StopFlag> stop_;
  std::shared_ptr<TCPSocket> socket_;
  std::unique_ptr<FrameReader> reader_;
  Clock::time_point lastBytes_;  // written and read on the connection's thread only
  Bytes helloReply_;
};

}  // namespace vellastra

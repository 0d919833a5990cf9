#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/session_store.h"
#include "sim/sim_file.h"
#include "sim/sim_options.h"

namespace vellastra::sim {

// A MyChron on loopback: the framed TCP protocol (one connection at a time, a
// second one refused; one reply per request) and the UDP keepalive, each on a
// thread of its own, with the faults of SimOptions. Sends only to the peer
// that connected and to the sender of each keepalive datagram.
class Simulator {
 public:
  // Throws std::invalid_argument for options out of range.
  Simulator(std::vector<SimFile> files, SimOptions options);
  Simulator(SessionStore store, SimOptions options);
  ~Simulator();  // stop()
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds both ports and starts serving; afterwards tcpPort() and udpPort()
  // are the real ports. Throws std::system_error (or std::invalid_argument for
  // a bad address); starting twice throws std::logic_error.
  void start();
  // Returns once both threads have ended and both ports are closed: at once,
  // whatever the simulator was doing. Safe to call twice, and from any thread.
  void stop();

  std::uint16_t tcpPort() const;
  std::uint16_t udpPort() const;
  const std::string& bindAddress() const;
  const SessionStore& store() const;
  const SimOptions& options() const;

  // What has been served so far; any thread.
  std::int64_t connectionsServed() const;  // connections accepted and served
  // Reset while another was served (with resetWhileServing); refusals are the
  // system's and are not counted.
  std::int64_t connectionsRefused() const;
  std::int64_t helloRequests() const;
  std::int64_t dataRequests() const;
  std::int64_t keepalivesReceived() const;  // "aim-ka" datagrams
  std::int64_t keepalivesAnswered() const;
  std::vector<std::string> fileRequests() const;       // names as sent, "" for the list
  std::vector<std::int64_t> requestedOffsets() const;  // of every data request, in order
  std::int64_t otherRequests() const;  // frames that are no HELLO, file or data request
  // Whether, within `seconds`, every connection accepted so far has been seen
  // to close and the port is open for the next one. The logger takes one
  // connection at a time, so a client that closes and at once connects again
  // can be refused; a test that means to connect twice in a row waits here.
  bool waitUntilFree(double seconds) const;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace vellastra::sim

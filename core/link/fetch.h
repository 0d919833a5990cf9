#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/link/device_connection.h"

namespace vellastra {

// What the logger sent during one transfer, kept for diagnosis.
struct TransferTrace {
  std::vector<std::string> headers;  // one line per 64-byte header reply
  std::int64_t chunks = 0;           // data replies received
  std::int64_t bytes = 0;            // bytes held at the end (set on success only)
  bool operator==(const TransferTrace&) const = default;
};

using TransferProgressFn = std::function<void(std::int64_t held, std::int64_t total)>;

// The STNC frame (84 bytes) naming a file, or the session list without a name.
Bytes fileRequest(const std::optional<std::string>& name);
// The STCP frame (24 bytes) asking for the data from `offset` on.
Bytes dataRequest(std::uint32_t offset);

// The most bytes of a name that the file request carries; a longer name is
// never sent cut short.
inline constexpr std::size_t maxFileRequestName = 31;

// How often one transfer accepts the logger starting again from byte 0.
inline constexpr int maxRestartsFromZero = 3;

// Announced sizes above this cannot be a session file.
inline constexpr std::int64_t maxAnnouncedSize = std::int64_t{1} << 29;

// Moves one file (the session list when `name` is absent) over an open
// connection. `data` holds what earlier attempts at the same file received and
// keeps what arrived when this one fails, so a retry resumes there; a logger
// that answers from 0 instead is followed from 0, up to maxRestartsFromZero
// times. On success `data` is emptied and its bytes are returned. `progress`
// runs after every data reply; a rate line is logged every `rateLineInterval`
// seconds.
// Throws DeviceError (nameTooLong, before anything is sent, for a name longer
// than maxFileRequestName); the connection stays open either way.
Bytes fetch(DeviceConnection& connection, const std::optional<std::string>& name,
            TransferTrace& trace, Bytes& data, const TransferProgressFn& progress = {},
            double rateLineInterval = 15.0);

}  // namespace vellastra

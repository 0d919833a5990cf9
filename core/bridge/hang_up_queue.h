#pragma once

// A standard header first: Asio decides how it allocates from the library's
// configuration macros, and must decide the same way in every file.
#include <cstddef>

#include <asio/io_context.hpp>

namespace vellastra {

// The serial queue on which the hang-up watches of running session downloads
// get their read events: one thread running an io_context, made on first use
// and kept for the life of the process. Its handlers must stay short.
asio::io_context& hangUpQueue();

}  // namespace vellastra

#pragma once

namespace vellastra {

// Session files are held whole in memory, each on the connection thread that
// fetched it. Left to itself the allocator keeps what such a thread freed in
// that thread's arena, and after the first large block it frees it serves
// larger ones from the arenas too, so a process that has served a round of
// large downloads at once stays at the size of that round. This fixes the
// size from which blocks are mapped on their own (128 KiB, the allocator's
// starting value), so that such buffers go back to the system when freed.
// Process-wide; safe to call more than once.
void giveLargeBuffersBack();

}  // namespace vellastra

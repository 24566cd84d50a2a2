#pragma once
// How the framework's programs have glibc's allocator treat large blocks.

#include "strovex/strovex_export.h"

namespace Strovex {

// Makes glibc's allocator keep blocks of up to 32 MiB in its heap and freed memory of up to
// 256 MiB at its top, unless GLIBC_TUNABLES sets malloc tunables itself (the router's do,
// to give back what clients before their login make it hold: glacier2router.conf). A file transfer passes every 1 MB chunk through several fresh buffers
// (Ice's message buffers, the chunk's bytes); with the defaults the freed buffers go back
// to the kernel and the next ones fault in zeroed pages again, which costs a TLS
// transfer's ends about a third of their CPU. False when the environment decides.
STROVEX_EXPORT bool keepLargeBlocks();

} // namespace Strovex

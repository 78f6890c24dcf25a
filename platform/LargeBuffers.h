#pragma once

#include <QtGlobal>

// Buffers of a hundred megabytes and more that are filled at once (a whole
// archive index read into memory, the list of 300,000 records decoded from
// it). Their first writes are page faults, one per small page; where the
// system offers large pages, one fault maps hundreds of times as much, and on
// a virtual machine a fault costs several times what it costs elsewhere.
namespace LargeBuffers {

// Below this a buffer is left as it is.
inline constexpr qsizetype largeFrom = qsizetype(8) << 20;

// Asks the system to back the whole large pages inside [data, data + bytes)
// with large pages (Linux transparent huge pages), for memory not yet
// written. Only a hint: without effect below largeFrom, where the system
// offers nothing, or where it refuses.
void preferLargePages(void* data, qsizetype bytes);

} // namespace LargeBuffers

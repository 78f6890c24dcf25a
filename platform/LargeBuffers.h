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

// Gives the pages wholly inside [data, data + bytes) of a read-only mapping of
// a file back to the system once they have been read: they leave the
// process's memory, stay in the system's file cache, and are read again from
// the file should they be touched. A cache file of several hundred megabytes
// then never stands in memory whole beside what is decoded from it. Only for
// such a mapping: on memory of the process's own it would discard what the
// pages hold. Only a hint where the system offers nothing.
void releaseMappedFilePages(const void* data, qsizetype bytes);

} // namespace LargeBuffers

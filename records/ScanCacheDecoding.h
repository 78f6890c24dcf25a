#pragma once

#include "records/CorvaneModels.h"

#include <QByteArray>

// Reading "last-scan-cache.json" fast enough for start-up. A full scan's cache
// holds a hundred thousand messages (over 100 MB of JSON); building one JSON
// tree of it takes seconds and more memory than the list it yields. Here the
// messages and the local ids are cut out of the document at their array
// boundaries and read straight from their bytes in parallel (anything of
// another shape through the record's own JSON form), while the rest of the
// document goes through the shared coder as before. The result and the
// failures are those of JsonCoding::decode<MailScanCache>: a document that the
// cut does not understand is handed to that decoder whole.
namespace ScanCacheDecoding {

// Whether the bytes must stay as they are, or are a copy of the file that
// nothing reads after the decoding (LargeBuffers::FileCopy), whose pages are
// then given back to the system as each stretch of messages has been read
// (LargeBuffers::releaseReadPages).
enum class Bytes { kept, releasable };

// Throws nlohmann::json::exception as JsonCoding::decode does. Strings that
// repeat across messages (sender, mailbox, account, the preview placeholder,
// a file path equal to the id) share one copy in memory.
MailScanCache decode(const QByteArray& bytes, Bytes where = Bytes::kept);

} // namespace ScanCacheDecoding

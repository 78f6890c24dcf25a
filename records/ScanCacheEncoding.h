#pragma once

// The scan cache's long lists written straight to bytes: a hundred thousand
// messages through a JSON tree each take seconds of processor time on
// allocations alone. The bytes are exactly those of the shared coder
// (JsonCoding::encode of the record's JSON form): compact, keys in the order
// of their bytes, "/" escaped, control characters as \u00xx, other text as
// UTF-8; dates, UUIDs and file URLs through the shared coder's own functions.
#include "records/CorvaneModels.h"

#include <QByteArray>
#include <QString>

namespace ScanCacheEncoding {

// Appends the message's JSON object.
void appendMessage(QByteArray& out, const MailMessageRecord& record);
// The same with `preview` in place of the record's own, and as an element of
// a cache that writes `cacheStore` once for its records
// (ScanCacheFormat::storeOf).
void appendMessage(QByteArray& out, const MailMessageRecord& record, const QString& preview,
                   const QString& cacheStore = QString());

} // namespace ScanCacheEncoding

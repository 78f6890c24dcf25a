#pragma once

#include "support/MailStoreBuilder.h"

#include <QList>

// Messages shaped like the awkward mail real stores hold: encoded words in
// ISO-2022-JP and KS_C_5601, raw 8-bit headers, HTML-only bodies, broken
// charset labels, missing or malformed Date headers, a multipart body without
// its closing boundary, attachment names in RFC 2231 pieces or with "/".
namespace Fixtures {

struct OddMessage {
    const char* name;       // what is odd about it
    KitMessage message;     // rawMessage set; index columns filled in
};

QList<OddMessage> oddRealWorldMessages();

} // namespace Fixtures

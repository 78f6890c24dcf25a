#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

namespace TextDecoding {
class IconvConverters;
}

// Header text written as raw 8-bit bytes without a charset is read one way by
// the scan (in the message's charset) and kept another way by the mail
// client's index: as replacement characters, as a single-byte reading, or in
// a multi-byte charset of its own guess. Which text the index keeps can only
// be told from the bytes themselves: two decoded texts that differ are never
// taken for one another on a guess of the charsets that might have made them.
namespace RawTextReadings {

enum class LetterCase {
    subject, // trimmed and lower-cased, as subjects are compared
    address, // trimmed, ASCII letters folded only, as the index's LOWER folds them
};

// Whether a header value holds a byte above ASCII outside RFC 2047 encoded
// words: only such a header is read differently by different readers. One
// that is ASCII throughout, or whose text beyond ASCII is all encoded, reads
// the same everywhere.
bool holdsRawBytes(const QByteArray& headerValue);

// The texts one run of raw header bytes may be kept as. Nothing is read
// twice for bytes that are ASCII throughout.
class Readings {
public:
    Readings(const QByteArray& bytes, LetterCase letterCase);

    // Whether the index's text is one of them (the converters are asked only
    // for what the text needs):
    // - a strict reading in one of the charsets raw header bytes are written
    //   in (the East Asian and Unicode ones, and the single-byte ones a
    //   reader falls back to, the mail client's own Mac reading among them);
    // - the UTF-8 reading that replaces what it cannot read;
    // - a text with U+FFFD whose other characters are the bytes' own
    //   characters in order (as UTF-8 or as one of those charsets) and whose
    //   every run of n replacements stands for n to 4n bytes, each of them
    //   above ASCII: a reader replaces what it cannot read, and ASCII it
    //   always can.
    bool include(const QString& indexed, TextDecoding::IconvConverters& converters) const;

private:
    QString decodedWords(QString text) const;

    QByteArray m_bytes; // trimmed
    QByteArray m_patternBytes; // trimmed; ASCII-folded for an address
    LetterCase m_letterCase;
    bool m_raw = false; // the bytes hold one above ASCII
    QString m_replacing; // the UTF-8 reading that replaces, in its compared form
    // The strict readings, in their compared form: made when a text without
    // U+FFFD asks, which no strict reading holds.
    mutable std::optional<QSet<QString>> m_strict;
};

} // namespace RawTextReadings

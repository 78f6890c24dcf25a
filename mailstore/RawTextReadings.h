#pragma once

#include <QString>

// Header text written as raw 8-bit bytes without a charset is read one way by
// the scan (in the message's charset) and kept another way by the mail
// client's index: as replacement characters, as a single-byte reading, or in
// a multi-byte charset of its own guess. Two texts that differ are taken for
// such a pair only when some charset writes one of them back as bytes that
// the other reads as it stands; two clean texts that differ otherwise are two
// messages. Nothing here keeps state; safe from any thread.
namespace RawTextReadings {

enum class LetterCase {
    exact,
    asciiCaseless, // an address, which both sides may hold lower-cased
};

// Whether `one` and `other` (which differ) may be one run of bytes above
// ASCII read two ways:
// - neither holds U+FFFD: some charset writes one back as bytes (with at
//   least one above ASCII) that another charset writes the other back as;
// - one holds U+FFFD: some charset writes the clean one back as bytes whose
//   every run under a replacement starts above ASCII, the rest being the
//   text's other characters;
// - both hold U+FFFD: the two agree outside their runs of characters beyond
//   ASCII.
bool mayBeOneTextReadTwice(const QString& one, const QString& other, LetterCase letterCase = LetterCase::exact);

} // namespace RawTextReadings

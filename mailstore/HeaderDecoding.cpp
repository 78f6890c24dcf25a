#include "mailstore/HeaderDecoding.h"

#include "mailstore/MessageFile.h"
#include "mailstore/TextDecoding.h"
#include "records/CorvaneFormatters.h"

#include <QByteArrayView>
#include <QRegularExpression>
#include <QTimeZone>

#include <unicode/ucsdet.h>

#include <algorithm>
#include <memory>

namespace MailDataScanner {

namespace {

QString trimmedBlanksAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// The internet date-time form of ISO 8601 (date, "T", time, zone), with or
// without fractional seconds.
std::optional<QDateTime> parseInternetDateTime(const QString& text, bool fractionalSeconds)
{
    static const QRegularExpression withFraction(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d+)(Z|[+-]\d{2}:?\d{2})$)"));
    static const QRegularExpression withoutFraction(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})()(Z|[+-]\d{2}:?\d{2})$)"));
    const QRegularExpressionMatch match = (fractionalSeconds ? withFraction : withoutFraction).match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int milliseconds = 0;
    if (!match.captured(7).isEmpty())
        milliseconds = (match.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone != QLatin1String("Z")) {
        const QString digits = QString(zone).remove(u':');
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.mid(3, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

// The bytes of a Q-encoded word's text: "_" is a blank, "=XX" a byte, any
// other character (an unusable "=" too) its UTF-8 bytes.
QByteArray quotedPrintableWordBytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QChar c = text.at(i);
        if (c == u'_') {
            bytes.append(' ');
            continue;
        }
        if (c == u'=' && i + 2 < count) {
            const int high = TextDecoding::hexValue(text.at(i + 1));
            const int low = TextDecoding::hexValue(text.at(i + 2));
            if (high >= 0 && low >= 0) {
                bytes.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        if (c.isHighSurrogate() && i + 1 < count && text.at(i + 1).isLowSurrogate()) {
            bytes.append(QStringView(text).mid(i, 2).toUtf8());
            ++i;
            continue;
        }
        bytes.append(QString(c).toUtf8());
    }
    return bytes;
}

// Charset names that promise nothing about 8-bit bytes: a message "in
// US-ASCII" with raw 8-bit text was mislabelled by its writer.
bool isAsciiName(const QString& name)
{
    return name == QLatin1String("us-ascii") || name == QLatin1String("ascii") || name == QLatin1String("us")
        || name == QLatin1String("ansi_x3.4-1968") || name == QLatin1String("default");
}

bool isLatin1Name(const QString& name)
{
    return name == QLatin1String("iso-8859-1") || name == QLatin1String("iso8859-1") || name == QLatin1String("latin1")
        || name == QLatin1String("latin-1") || name == QLatin1String("iso_8859-1") || name == QLatin1String("l1");
}

// Mail labelled Latin-1 is in practice written on Windows: its code page
// reads the same letters and signs, and the quotation marks and dashes of
// the bytes 0x80 to 0x9F besides.
QString latinText(const QByteArray& bytes)
{
    if (auto text = TextDecoding::withIconv(bytes, "CP1252"))
        return *text;
    return QString::fromLatin1(bytes);
}

// The bytes in the named charset, nothing when they are not valid there or
// the name is none this system reads.
std::optional<QString> strictlyIn(const QByteArray& bytes, const QString& name)
{
    if (name.contains(QLatin1String("utf-8")) || name == QLatin1String("utf8"))
        return TextDecoding::strictUtf8(bytes);
    if (name.contains(QLatin1String("gb")))
        return TextDecoding::withIconv(bytes, "GB18030");
    if (isLatin1Name(name))
        return latinText(bytes);
    if (const char* eastAsian = TextDecoding::eastAsianIconvName(name))
        return TextDecoding::withIconv(bytes, eastAsian);
    if (TextDecoding::isSingleByteNonLatin1(name))
        return TextDecoding::withIconv(bytes, name.toLatin1().constData());
    return std::nullopt;
}

// The share of a reading's two-byte characters that are the common ones of
// the set: punctuation, full-width forms and the first level of hanzi in
// GB 2312; punctuation and the frequent hanzi in Big5. Text in another
// charset read as either gives rare characters; the worker guesses the same
// way, so both sides name the same text.
double commonChineseShare(const QByteArray& bytes, bool gb)
{
    int wide = 0;
    int common = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = uchar(bytes.at(i));
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 >= bytes.size())
            return 0;
        const auto trail = uchar(bytes.at(i + 1));
        if (gb && trail >= 0x30 && trail <= 0x39) { // a four-byte GB 18030 character
            ++wide;
            i += 4;
            continue;
        }
        ++wide;
        if (gb)
            common
                += (lead == 0xA1 || lead == 0xA3 || (lead >= 0xB0 && lead <= 0xD7)) && trail >= 0xA1 && trail <= 0xFE;
        else
            common += lead >= 0xA1 && lead <= 0xC6;
        i += 2;
    }
    return wide > 0 ? double(common) / wide : 0;
}

std::optional<QString> guessedChinese(const QByteArray& bytes)
{
    std::optional<QString> best;
    double bestShare = 0;
    for (const bool gb : {true, false}) {
        std::optional<QString> text = TextDecoding::withIconv(bytes, gb ? "GB18030" : "CP950");
        if (!text)
            continue;
        const double share = commonChineseShare(bytes, gb);
        if (share >= 0.8 && share > bestShare) {
            best = std::move(text);
            bestShare = share;
        }
    }
    return best;
}

struct DetectedCharset {
    QString name;
    int confidence = 0;
};

// The charsets ICU's detector names for a text, best first, limited to those
// raw 8-bit mail is written in (no UTF-16 or EBCDIC readings of 8-bit text).
QList<DetectedCharset> detectedCharsets(const QByteArray& text)
{
    static const QStringList readable {
        QStringLiteral("UTF-8"),        QStringLiteral("GB18030"),      QStringLiteral("Big5"),
        QStringLiteral("EUC-KR"),       QStringLiteral("ISO-8859-1"),   QStringLiteral("ISO-8859-2"),
        QStringLiteral("ISO-8859-9"),   QStringLiteral("windows-1252"), QStringLiteral("windows-1250"),
        QStringLiteral("windows-1254"), QStringLiteral("Shift_JIS"),    QStringLiteral("EUC-JP"),
        QStringLiteral("ISO-8859-5"),   QStringLiteral("windows-1251"), QStringLiteral("KOI8-R"),
        QStringLiteral("ISO-8859-7"),   QStringLiteral("windows-1253"),
    };
    QList<DetectedCharset> found;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status), &ucsdet_close);
    if (U_FAILURE(status) || !detector)
        return found;
    constexpr qsizetype sampleLimit = 16384;
    const QByteArray sample = text.left(sampleLimit);
    // Markup of an HTML body says nothing about its charset.
    ucsdet_enableInputFilter(detector.get(), true);
    ucsdet_setText(detector.get(), sample.constData(), int32_t(sample.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status) || !matches)
        return found;
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode matchStatus = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[i], &matchStatus);
        const int confidence = ucsdet_getConfidence(matches[i], &matchStatus);
        if (U_FAILURE(matchStatus) || !name)
            continue;
        const QString charset = QString::fromLatin1(name);
        if (readable.contains(charset))
            found.append({charset.toLower(), confidence});
    }
    return found;
}

// Whether the first 64 KiB of a message can hold a field `name` at all: a
// field's line holds its name, in any case, right before a colon. Decoding
// the whole header costs more than most archived copies' other work, and most
// messages lack the fields asked for one by one (such as Cc). Only names of
// ASCII letters, digits and hyphens that no other character lowers to are
// told this way (the Kelvin sign lowers to "k", the capital I with a dot to
// "i"); for any other name the answer is yes.
bool mayHoldField(const QString& name, const QByteArray& rawEmail)
{
    QByteArray needle;
    needle.reserve(name.size() + 1);
    for (const QChar c : name) {
        const char16_t lower = c.toLower().unicode();
        const bool told = (lower >= u'a' && lower <= u'z' && lower != u'k' && lower != u'i')
            || (lower >= u'0' && lower <= u'9') || lower == u'-';
        if (!told)
            return true;
        needle.append(char(lower));
    }
    if (needle.isEmpty())
        return true;
    constexpr qsizetype headerLimit = 65536;
    const QByteArrayView head = QByteArrayView(rawEmail).first(std::min(rawEmail.size(), headerLimit));
    const auto lowered = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (qsizetype colon = head.indexOf(':'); colon >= 0; colon = head.indexOf(':', colon + 1)) {
        if (colon < needle.size())
            continue;
        qsizetype matched = 0;
        while (matched < needle.size() && lowered(head[colon - needle.size() + matched]) == needle.at(matched))
            ++matched;
        if (matched == needle.size())
            return true;
    }
    return false;
}

// Charsets in which text is not a run of 8-bit characters: raw header bytes
// are never written in one, and a body declared in one says nothing of them.
bool cannotHoldHeaderBytes(const QString& name)
{
    static const char* const wide[]
        = {"utf-16", "utf16", "utf-32", "utf32", "ucs-2", "ucs2", "ucs-4", "ucs4", "utf-7", "utf7", "unicode"};
    for (const char* prefix : wide) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

bool holdsEightBitBytes(const QByteArray& bytes)
{
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) >= 0x80; });
}

bool isMultiByteName(const QString& name)
{
    return name == QLatin1String("gb18030") || name == QLatin1String("big5") || name == QLatin1String("euc-kr")
        || name == QLatin1String("shift_jis") || name == QLatin1String("euc-jp");
}

// The readings in which every byte is some letter or sign.
bool isLatinReading(const QString& name)
{
    return isLatin1Name(name) || name == QLatin1String("windows-1252") || name == QLatin1String("iso-8859-9")
        || name == QLatin1String("windows-1254");
}

// How strongly a single-byte reading in a charset that is not a Western one
// (Central European, Cyrillic, Greek) shows that charset's own letters: each
// letter where Windows-1252 reads another character counts once when it
// stands in a word, twice when Windows-1252 puts a sign before a letter there
// ("£ukaszem" for "Łukaszem"), which Western text never writes. A sign alone
// is no letter of any charset: "£80m" read as Latin-2 is "Ł80m", a guess of
// the detector's on an English subject, and counts nothing.
int ownLetters(const QString& reading, const QString& western)
{
    if (reading.size() != western.size())
        return 0;
    int weight = 0;
    for (qsizetype i = 0; i < reading.size(); ++i) {
        const QChar c = reading.at(i);
        if (!c.isLetter() || c == western.at(i))
            continue;
        const bool letterBefore = i > 0 && reading.at(i - 1).isLetter();
        const bool letterAfter = i + 1 < reading.size() && reading.at(i + 1).isLetter();
        if (letterAfter && !western.at(i).isLetter())
            weight += 2;
        else if (letterBefore || letterAfter)
            weight += 1;
    }
    return weight;
}

// Whether Western bytes are Turkish text: Latin-1 reads the letters only
// Turkish writes (Ğ İ Ş ğ ı ş) as Icelandic ones (Ð Ý Þ ð ý þ), and Icelandic
// text also writes á é í ó ú æ, which Turkish never does. The detector cannot
// tell the two on a short text: it scores Latin-1 and Latin-5 alike, names
// Latin-1 alone, or nothing at all.
bool looksTurkish(const QByteArray& bytes)
{
    static constexpr QByteArrayView turkishOnly("\xD0\xDD\xDE\xF0\xFD\xFE");
    static constexpr QByteArrayView icelandicVowels("\xC1\xC6\xC9\xCD\xD3\xDA\xE1\xE6\xE9\xED\xF3\xFA");
    bool turkish = false;
    for (const char c : bytes) {
        if (icelandicVowels.contains(c))
            return false;
        turkish = turkish || turkishOnly.contains(c);
    }
    return turkish;
}

// The detector's Western readings of Turkish text become Turkish ones.
void preferTurkish(QList<DetectedCharset>& detected, const QByteArray& bytes)
{
    if (!looksTurkish(bytes))
        return;
    for (DetectedCharset& charset : detected) {
        if (isLatin1Name(charset.name) || charset.name == QLatin1String("windows-1252"))
            charset.name = QStringLiteral("windows-1254");
    }
}

// Thai has no place in the detector's list. The bytes read as Windows-874
// count as Thai only when every character above ASCII is Thai (or one of
// the code page's quotation marks and dashes) and the Thai is well formed:
// no Thai character stands alone between others, each vowel or tone mark
// written above, below or after a letter follows a Thai character, and each
// vowel written before one precedes a consonant.
// Text in another charset read this way breaks these rules within a few
// characters.
std::optional<QString> thaiText(const QByteArray& bytes)
{
    std::optional<QString> text = TextDecoding::withIconv(bytes, "CP874");
    if (!text)
        return std::nullopt;
    const auto isThai = [](char16_t c) { return c >= 0x0E01 && c <= 0x0E5B; };
    const auto isConsonant = [](char16_t c) { return c >= 0x0E01 && c <= 0x0E2E; };
    const auto isLeadingVowel = [](char16_t c) { return c >= 0x0E40 && c <= 0x0E44; };
    const auto followsALetter = [](char16_t c) {
        return c == 0x0E30 || (c >= 0x0E31 && c <= 0x0E3A) || c == 0x0E45 || (c >= 0x0E47 && c <= 0x0E4E);
    };
    static const QString punctuation = QStringLiteral("\u00A0\u2013\u2014\u2018\u2019\u201C\u201D\u2022\u2026\u20AC");
    int consonants = 0;
    for (qsizetype i = 0; i < text->size(); ++i) {
        const char16_t c = text->at(i).unicode();
        if (c < 0x80)
            continue;
        if (!isThai(c) && !punctuation.contains(QChar(c)))
            return std::nullopt;
        const char16_t before = i > 0 ? text->at(i - 1).unicode() : 0;
        const char16_t after = i + 1 < text->size() ? text->at(i + 1).unicode() : 0;
        // One Thai character alone between others is a Western sign read as
        // Thai (the pound sign is a Thai letter here).
        if (isThai(c) && !isThai(before) && !isThai(after))
            return std::nullopt;
        consonants += isConsonant(c);
        if (followsALetter(c) && !isThai(before))
            return std::nullopt;
        if (isLeadingVowel(c) && !isConsonant(after))
            return std::nullopt;
    }
    if (consonants == 0)
        return std::nullopt;
    return text;
}

// Whether a reading in a Western code page looks like Western text: every
// character above ASCII is a letter inside a word that has ASCII letters too
// ("Grüße", "sürümde"), or a common sign. Text in an Asian charset read this
// way gives runs of letters and signs with no ASCII letter among them.
bool readsAsWesternText(const QString& text)
{
    static const QString signs
        = QStringLiteral("\u00A0\u00A3\u00A7\u00A9\u00AB\u00AE\u00B0\u00BB\u2013\u2014\u2018\u2019\u201A"
                         "\u201C\u201D\u201E\u2022\u2026\u20AC");
    const auto isAsciiLetter = [](QChar c) { return c.unicode() < 0x80 && c.isLetter(); };
    bool sawBeyondAscii = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80 || signs.contains(c))
            continue;
        sawBeyondAscii = true;
        if (!c.isLetter() || c == u'\u00AA' || c == u'\u00BA')
            return false;
        qsizetype start = i;
        while (start > 0 && text.at(start - 1).isLetter())
            --start;
        qsizetype end = i + 1;
        while (end < text.size() && text.at(end).isLetter())
            ++end;
        bool hasAscii = false;
        for (qsizetype k = start; k < end && !hasAscii; ++k)
            hasAscii = isAsciiLetter(text.at(k));
        if (!hasAscii)
            return false;
    }
    return sawBeyondAscii;
}

// Whether a single-byte reading in a charset that is not a Western one is
// borne out by the letters it gives the header's bytes and the rest of the
// message (`rest`: its other raw 8-bit header values and its body, unless
// those are UTF-8), together at least two. Without that the detector's guess
// is no surer than Windows-1252, and the Western reading is taken.
bool ownLettersBearOut(const QString& name, const QByteArray& bytes, const QByteArray& rest)
{
    if (isLatinReading(name) || isMultiByteName(name))
        return true;
    const auto weightOf = [&name](const QByteArray& text) {
        const std::optional<QString> reading = strictlyIn(text, name);
        return reading ? ownLetters(*reading, latinText(text)) : 0;
    };
    int weight = weightOf(bytes);
    if (weight < 2 && holdsEightBitBytes(rest) && !TextDecoding::strictUtf8(rest))
        weight += weightOf(rest);
    return weight >= 2;
}

struct UnencodedReading {
    QString text;
    bool confident = false;
};

UnencodedReading readUnencodedHeader(const QByteArray& bytes, const QString& declaredCharset,
                                     const QByteArray& messageText)
{
    const auto sure = [](QString text) { return UnencodedReading {std::move(text), true}; };
    if (auto text = TextDecoding::strictUtf8(bytes))
        return sure(*text);
    QString declared = declaredCharset.trimmed().toLower();
    // A quoted-printable writer that forgot the header leaves "3D" before the name.
    if (declared.startsWith(QLatin1String("3d")))
        declared = declared.mid(2);
    const bool latinDeclared = isLatin1Name(declared) || declared.startsWith(QLatin1String("windows-1252"));
    const bool wideDeclared = cannotHoldHeaderBytes(declared);
    if (!declared.isEmpty() && !isAsciiName(declared) && !latinDeclared && !wideDeclared) {
        if (auto text = strictlyIn(bytes, declared))
            return sure(*text);
    }
    // The body's words (in the header's charset, as a rule) tell the detector
    // more than a short header, but only when they are 8-bit text: a body in
    // ASCII, or in a charset no header is written in, only makes any 8-bit
    // header look like Latin-1.
    const bool bodyTells = !wideDeclared && holdsEightBitBytes(messageText);
    QList<DetectedCharset> detected = detectedCharsets(bodyTells ? bytes + '\n' + messageText : bytes);
    preferTurkish(detected, bytes);
    // A Latin label or reading does not outweigh text that reads as common
    // Chinese: Chinese mail sent by Western programs carries the label
    // routinely, and the detector takes a short Chinese text beside Western
    // words for Latin-1. Mail readers set to Chinese read such bytes the same.
    const std::optional<QString> chinese = guessedChinese(bytes);
    const QByteArray rest = bodyTells ? messageText : QByteArray();
    constexpr int confident = 50;
    for (const DetectedCharset& charset : detected) {
        if (charset.confidence < confident)
            break;
        if (chinese && isLatinReading(charset.name))
            return sure(*chinese);
        if (!ownLettersBearOut(charset.name, bytes, rest))
            continue;
        if (auto text = strictlyIn(bytes, charset.name))
            return sure(*text);
    }
    if (chinese)
        return sure(*chinese);
    if (latinDeclared)
        return sure(latinText(bytes));
    if (auto text = thaiText(bytes))
        return sure(*text);
    // Below the detector's confidence a short text reads as almost anything;
    // a multi-byte reading of it is noise (Turkish letters become hanzi), a
    // single-byte one is kept only when it reads as words.
    for (const DetectedCharset& charset : detected) {
        if (isMultiByteName(charset.name) || !ownLettersBearOut(charset.name, bytes, rest))
            continue;
        if (auto text = strictlyIn(bytes, charset.name))
            return {*text, readsAsWesternText(*text)};
    }
    // What the detector cannot place is taken as Western text (Turkish where
    // it looks so), as by the worker; only bytes no reading takes whole keep
    // the replacement character.
    if (auto text = TextDecoding::withIconv(bytes, looksTurkish(bytes) ? "CP1254" : "CP1252"))
        return {*text, readsAsWesternText(*text)};
    return {QString::fromUtf8(bytes), false};
}

} // namespace

std::optional<QString> decodeData(const QByteArray& data, const QString& charset)
{
    const QString name = charset.toLower();
    if (name.contains(QLatin1String("utf-8")))
        return TextDecoding::strictUtf8(data);
    if (name.contains(QLatin1String("gb")))
        return TextDecoding::withIconv(data, "GB18030");
    if (name.contains(QLatin1String("iso-8859-1")))
        return QString::fromLatin1(data);

    // Reading Big5, Shift_JIS, EUC-KR or ISO-2022-JP bytes as UTF-8 or Latin-1
    // garbles every character; these names are trusted first. The others keep
    // UTF-8 first, because mislabelled UTF-8 is the common case among them.
    if (const char* eastAsian = TextDecoding::eastAsianIconvName(name)) {
        if (auto text = TextDecoding::withIconv(data, eastAsian))
            return text;
    }
    if (auto text = TextDecoding::strictUtf8(data))
        return text;
    if (TextDecoding::isSingleByteNonLatin1(name)) {
        if (auto text = TextDecoding::withIconv(data, name.toLatin1().constData()))
            return text;
    }
    return QString::fromLatin1(data);
}

QString decodeHeaderValue(const QString& value)
{
    if (!value.contains(QLatin1String("=?")))
        return value;
    static const QRegularExpression encodedWordPattern(QStringLiteral(R"(=\?([^?]+)\?([BQbq])\?([^?]+)\?=)"));
    if (!encodedWordPattern.isValid())
        return value;

    // Every encoded word with the bytes it carries; a B word whose Base64 is
    // broken carries none and stays as written.
    struct Word {
        qsizetype start;
        qsizetype end;
        QString charset;
        std::optional<QByteArray> bytes;
    };
    QList<Word> words;
    for (auto it = encodedWordPattern.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        Word word {match.capturedStart(0), match.capturedEnd(0), match.captured(1).toLower(), std::nullopt};
        const QString encoded = match.captured(3);
        if (match.captured(2).toUpper() == QLatin1String("B")) {
            auto bytes = QByteArray::fromBase64Encoding(encoded.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
            if (bytes)
                word.bytes = std::move(*bytes);
        } else {
            word.bytes = quotedPrintableWordBytes(encoded);
        }
        words.append(std::move(word));
    }

    // Mail writers cut long texts into several encoded words, often in the
    // middle of a multi-byte character, and the blank that separates the
    // words is folding, not text (RFC 2047, 6.2). So the bytes of a run of
    // words of one charset with only blanks between them are joined before
    // the charset is applied, and the blanks go.
    const auto onlyBlanksBetween = [&](const Word& left, const Word& right) {
        for (qsizetype i = left.end; i < right.start; ++i) {
            const QChar c = value.at(i);
            if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
                return false;
        }
        return true;
    };
    QString result;
    result.reserve(value.size());
    qsizetype copiedTo = 0;
    bool previousDecoded = false;
    for (qsizetype first = 0; first < words.size();) {
        qsizetype last = first;
        if (words.at(first).bytes) {
            while (last + 1 < words.size() && words.at(last + 1).bytes
                   && words.at(last + 1).charset == words.at(first).charset
                   && onlyBlanksBetween(words.at(last), words.at(last + 1)))
                ++last;
        }
        std::optional<QString> decoded;
        if (words.at(first).bytes) {
            QByteArray joined;
            for (qsizetype i = first; i <= last; ++i)
                joined += *words.at(i).bytes;
            decoded = decodeData(joined, words.at(first).charset);
            // A run whose joined bytes do not decode is taken word by word,
            // so that one bad word does not keep its neighbours encoded.
            if (!decoded && last > first)
                last = first, decoded = decodeData(*words.at(first).bytes, words.at(first).charset);
        }
        const Word& head = words.at(first);
        const bool dropBlanks = decoded && previousDecoded && first > 0 && onlyBlanksBetween(words.at(first - 1), head);
        if (!dropBlanks)
            result += QStringView(value).mid(copiedTo, head.start - copiedTo);
        if (decoded)
            result += *decoded;
        else
            result += QStringView(value).mid(head.start, head.end - head.start);
        copiedTo = words.at(last).end;
        previousDecoded = decoded.has_value();
        first = last + 1;
    }
    result += QStringView(value).mid(copiedTo);
    return result;
}

std::optional<QString> normalizedMessageIdentifier(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString text = decodeHeaderValue(*value).trimmed();
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text.at(start) == u'<' || text.at(start) == u'>'))
        ++start;
    while (end > start && (text.at(end - 1) == u'<' || text.at(end - 1) == u'>'))
        --end;
    text = text.mid(start, end - start).toLower();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QHash<QString, QString> headerText(const QString& text)
{
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const qsizetype blankLine = normalized.indexOf(QLatin1String("\n\n"));
    if (blankLine >= 0)
        normalized.truncate(blankLine);
    return headerFields(normalized);
}

QString decodeUnencodedHeader(const QByteArray& bytes, const QString& declaredCharset, const QByteArray& messageText)
{
    return readUnencodedHeader(bytes, declaredCharset, messageText).text;
}

std::optional<QString> confidentlyDecodedUnencodedHeader(const QByteArray& bytes, const QString& declaredCharset,
                                                         const QByteArray& messageText)
{
    UnencodedReading reading = readUnencodedHeader(bytes, declaredCharset, messageText);
    if (!reading.confident)
        return std::nullopt;
    return std::move(reading.text);
}

QString declaredCharset(const QByteArray& rawEmail)
{
    constexpr qsizetype searchLimit = 65536;
    static const QRegularExpression parameter(QStringLiteral(R"((?i)\bcharset\s*=\s*["']?([A-Za-z0-9_.:+-]+))"));
    const QRegularExpressionMatch match = parameter.match(QString::fromLatin1(rawEmail.left(searchLimit)));
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

QHash<QString, QString> headerTextOfRawMessage(const QByteArray& rawEmail)
{
    constexpr qsizetype headerLimit = 65536;
    const QByteArray head = rawEmail.left(headerLimit);
    QByteArray block = head;
    block.replace("\r\n", "\n");
    qsizetype bodyStart = head.size();
    if (const qsizetype blankLine = block.indexOf("\n\n"); blankLine >= 0) {
        block.truncate(blankLine);
        const qsizetype crlf = head.indexOf("\r\n\r\n");
        const qsizetype lf = head.indexOf("\n\n");
        bodyStart = crlf >= 0 && (lf < 0 || crlf < lf) ? crlf + 4 : lf + 2;
    }
    if (auto text = TextDecoding::strictUtf8(block))
        return headerFields(*text);

    // The same reading on the bytes, so that each value's own bytes can be read
    // in the charset that suits them; only ASCII separates lines and fields.
    QHash<QByteArray, QByteArray> raw;
    QByteArray current;
    bool fieldStarted = false;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    for (const QByteArray& line : block.split('\n')) {
        for (const QByteArray& piece : line.split('\r')) {
            if (!piece.isEmpty() && isBlank(piece.front())) {
                if (fieldStarted)
                    raw[current] += ' ' + piece.trimmed();
                continue;
            }
            const qsizetype colon = piece.indexOf(':');
            if (colon < 0)
                continue;
            current = piece.left(colon).toLower();
            fieldStarted = true;
            raw.insert(current, piece.mid(colon + 1).trimmed());
        }
    }
    QHash<QString, QString> fields;
    QList<QByteArray> unreadable; // the names of the values that are not UTF-8
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        if (auto text = TextDecoding::strictUtf8(it.value()))
            fields.insert(QString::fromUtf8(it.key()).toLower(), *text);
        else
            unreadable.append(it.key());
    }
    if (unreadable.isEmpty())
        return fields;
    // In one order, whatever the hash's: the reading must not vary between runs.
    std::sort(unreadable.begin(), unreadable.end());
    const QString declared = declaredCharset(head);
    const QByteArray body = head.mid(bodyStart);
    for (const QByteArray& key : std::as_const(unreadable)) {
        // The rest of the message, its other raw 8-bit values and its body's
        // own words (in the same charset, as a rule), tell a value's charset
        // better than the header's many ASCII fields.
        QByteArray rest;
        for (const QByteArray& other : std::as_const(unreadable))
            if (other != key)
                rest += raw.value(other) + '\n';
        fields.insert(QString::fromUtf8(key).toLower(), decodeUnencodedHeader(raw.value(key), declared, rest + body));
    }
    return fields;
}

bool holdsReplacementCharacter(const QString& text)
{
    return text.contains(QChar(0xFFFD));
}

bool readAgainWhereUnreadable(const QByteArray& rawEmail, QString& subject, QString& sender, QString& recipients)
{
    if (!holdsReplacementCharacter(subject) && !holdsReplacementCharacter(sender)
        && !holdsReplacementCharacter(recipients))
        return false;
    const QHash<QString, QString> header = headerTextOfRawMessage(rawEmail);
    bool changed = false;
    const auto readAgain = [&](QString& field, const QString& name) {
        if (!holdsReplacementCharacter(field))
            return;
        // Also a reading no charset places surely is taken: the index's
        // replacement characters keep nothing of the bytes, while a
        // single-byte reading keeps every sign it can ("Save £5.00"), as the
        // folder walk reads the same message.
        const QString decoded = decodeHeaderValue(header.value(name)).trimmed();
        if (decoded.isEmpty() || holdsReplacementCharacter(decoded))
            return;
        field = decoded;
        changed = true;
    };
    readAgain(subject, QStringLiteral("subject"));
    readAgain(sender, QStringLiteral("from"));
    readAgain(recipients, QStringLiteral("to"));
    return changed;
}

std::optional<QString> decodedHeaderField(const QString& name, const QByteArray& rawEmail)
{
    if (!mayHoldField(name, rawEmail))
        return std::nullopt;
    const QHash<QString, QString> fields = headerTextOfRawMessage(rawEmail);
    const auto found = fields.constFind(name.toLower());
    if (found == fields.constEnd() || found->isEmpty())
        return std::nullopt;
    QString decoded = decodeHeaderValue(*found);
    if (decoded.isEmpty())
        return std::nullopt;
    return decoded;
}

std::optional<QDateTime> parseMailDate(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString text = trimmedBlanksAndTabs(*value);
    if (text.endsWith(u')') && text.contains(u'(')) {
        const QString beforeComment = trimmedBlanksAndTabs(text.left(text.lastIndexOf(u'(')));
        if (!beforeComment.isEmpty())
            text = beforeComment;
    }
    if (auto date = CorvaneFormatters::parseMailHeaderDate(text))
        return date;
    if (auto date = parseInternetDateTime(text, false))
        return date;
    return parseInternetDateTime(text, true);
}

} // namespace MailDataScanner

#include "platform/TextCompare.h"

#include <QCollator>
#include <QLocale>

namespace Platform {

int localizedStandardCompare(const QString& left, const QString& right)
{
    // A collator is not safe to share between threads; one per thread is cheap.
    thread_local QCollator collator = [] {
        // The C locale gets no real collation (and no numeric mode) in Qt; the
        // file manager never runs with it, so fall back to English rules.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator made{locale};
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator.compare(left, right);
}

namespace {

// Ranges in which no character has a lower case of its own (checked for
// every character by the tests).
constexpr char32_t caselessCJKFirst = 0x2e80;
constexpr char32_t caselessCJKLast = 0x9fff;
constexpr char32_t caselessHangulFirst = 0xac00;
constexpr char32_t caselessHangulLast = 0xd7a3;

enum class Lowering {
    none, // the text is its own lower case
    table, // ASCII with capitals, lowered by table
    locale, // through the locale's case rules
};

Lowering loweringOf(const QLocale& locale, QStringView text)
{
    const char16_t* const begin = text.utf16();
    const qsizetype size = text.size();
    bool ascii = true;
    bool upperAscii = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = begin[i];
        if (unit >= 0x80) {
            ascii = false;
            break;
        }
        upperAscii = upperAscii || (unit >= u'A' && unit <= u'Z');
    }
    if (ascii) {
        if (!upperAscii)
            return Lowering::none;
        const QLocale::Language language = locale.language();
        return language != QLocale::Turkish && language != QLocale::Azerbaijani ? Lowering::table : Lowering::locale;
    }
    // Every special rule of lower-casing (a final sigma, a dot above after
    // "I") starts from a character that lower-cases on its own, so a text
    // without one is its own lower case in every language.
    for (qsizetype i = 0; i < size; ++i) {
        char32_t code = begin[i];
        // CJK (radicals to the unified ideographs) and Hangul syllables have
        // no case: most characters of a Chinese subject need no lookup.
        if ((code >= caselessCJKFirst && code <= caselessCJKLast)
            || (code >= caselessHangulFirst && code <= caselessHangulLast))
            continue;
        if (QChar::isHighSurrogate(code) && i + 1 < size && QChar::isLowSurrogate(begin[i + 1]))
            code = QChar::surrogateToUcs4(char16_t(code), begin[++i]);
        // QChar::toLower gives a character whose lower case is two
        // characters unchanged; of those, only U+0130 (capital I with a dot
        // above, "i" and a combining dot) is lowered so in every language.
        if (QChar::toLower(code) != code || code == 0x130)
            return Lowering::locale;
    }
    return Lowering::none;
}

void lowerByTable(char16_t* out, QStringView text)
{
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        *out++ = unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
    }
}

} // namespace

QString lowerCase(const QLocale& locale, const QString& text)
{
    switch (loweringOf(locale, text)) {
    case Lowering::none:
        return text;
    case Lowering::table: {
        QString lowered(text.size(), Qt::Uninitialized);
        lowerByTable(reinterpret_cast<char16_t*>(lowered.data()), text);
        return lowered;
    }
    case Lowering::locale:
        break;
    }
    return locale.toLower(text);
}

void appendLowerCase(QString& out, const QLocale& locale, QStringView text)
{
    switch (loweringOf(locale, text)) {
    case Lowering::none:
        out.append(text);
        return;
    case Lowering::table: {
        const qsizetype at = out.size();
        out.resize(at + text.size());
        lowerByTable(reinterpret_cast<char16_t*>(out.data()) + at, text);
        return;
    }
    case Lowering::locale:
        break;
    }
    out.append(locale.toLower(text.toString()));
}

} // namespace Platform

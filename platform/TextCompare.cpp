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

QString lowerCase(const QLocale& locale, const QString& text)
{
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.utf16());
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
            return text;
        const QLocale::Language language = locale.language();
        if (language != QLocale::Turkish && language != QLocale::Azerbaijani) {
            QString lowered(size, Qt::Uninitialized);
            char16_t* out = reinterpret_cast<char16_t*>(lowered.data());
            for (qsizetype i = 0; i < size; ++i) {
                const char16_t unit = begin[i];
                out[i] = unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
            }
            return lowered;
        }
        return locale.toLower(text);
    }
    // Every special rule of lower-casing (a final sigma, a dot above after
    // "I") starts from a character that lower-cases on its own, so a text
    // without one is its own lower case in every language.
    for (qsizetype i = 0; i < size; ++i) {
        char32_t code = begin[i];
        if (QChar::isHighSurrogate(code) && i + 1 < size && QChar::isLowSurrogate(begin[i + 1]))
            code = QChar::surrogateToUcs4(char16_t(code), begin[++i]);
        if (QChar::toLower(code) != code)
            return locale.toLower(text);
    }
    return text;
}

} // namespace Platform

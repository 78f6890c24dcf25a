#include "state/library/TextGraphemes.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

namespace TextGraphemes {

namespace {

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Plain ASCII has one character per unit: no boundary finder needed.
bool isSimple(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || c == u'\r')
            return false;
    }
    return true;
}

// Where the text is left when its blanks at both ends are trimmed.
std::pair<qsizetype, qsizetype> blankTrim(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return {start, end};
}

} // namespace

qsizetype count(const QString& text)
{
    if (isSimple(text))
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

qsizetype advance(const QString& text, qsizetype from, qsizetype n)
{
    from = std::clamp<qsizetype>(from, 0, text.size());
    const qsizetype steps = n < 0 ? -n : n;
    // Only a slice around `from` is handed to the finder, so a step near a hit
    // in a body of megabytes does not walk the whole body.
    const qsizetype reach = 8 * steps + 64;
    const qsizetype sliceStart = std::max<qsizetype>(0, from - (n < 0 ? reach : 0));
    const qsizetype sliceEnd = std::min<qsizetype>(text.size(), from + (n < 0 ? 0 : reach));
    const QString slice = text.mid(sliceStart, sliceEnd - sliceStart);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, slice);
    finder.setPosition(from - sliceStart);
    qsizetype position = from - sliceStart;
    for (qsizetype i = 0; i < steps; ++i) {
        const qsizetype next = n < 0 ? finder.toPreviousBoundary() : finder.toNextBoundary();
        if (next < 0)
            break;
        position = next;
    }
    return sliceStart + position;
}

QString left(const QString& text, qsizetype n)
{
    return text.left(advance(text, 0, n));
}

QString trimBlanks(const QString& text)
{
    const auto [start, end] = blankTrim(text);
    return text.mid(start, end - start);
}

QStringView trimBlanks(QStringView text)
{
    const auto [start, end] = blankTrim(text);
    return text.mid(start, end - start);
}

} // namespace TextGraphemes

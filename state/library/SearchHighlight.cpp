/*
 * Finds a query in a text with one scan that ignores case and returns the hits as ranges, either
 * over the whole text or over a short window cut around the first hit. The window is cleaned and
 * shortened before its ranges are computed, so they index the window and not the body. Recipient
 * text is taken apart separately: it is split into entries, each entry is reduced to an address,
 * and the addresses decide which entries go to Cc.
 */
#include "state/library/SearchHighlight.h"

#include "state/library/BodyTextSegmentation.h"
#include "state/library/TextGraphemes.h"

#include <QRegularExpression>
#include <QSet>

namespace SearchHighlight {

namespace {

QList<Range> hitsOf(const QString& text, const QString& needle)
{
    QList<Range> hits;
    if (needle.isEmpty() || text.isEmpty())
        return hits;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype at = text.indexOf(needle, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        hits.append({at, needle.size()});
        // Resuming behind the hit gives "aa" in "aaaa" the starts 0 and 2, and in "aaa" only 0.
        from = at + std::max<qsizetype>(needle.size(), 1);
    }
    return hits;
}

} // namespace

Highlighted attributed(const QString& text, const QString& query)
{
    return {text, hitsOf(text, TextGraphemes::trimBlanks(query))};
}

QList<Range> textHits(const QString& text, const QString& query)
{
    return hitsOf(text, query);
}

std::optional<Highlighted> snippet(const QString& text, const QString& query, int padding, int maxLength)
{
    const QString q = TextGraphemes::trimBlanks(query);
    if (q.isEmpty())
        return std::nullopt;
    QString cleaned = text;
    cleaned.replace(BodyTextSegmentation::signatureMarker(), QStringLiteral(" "));
    cleaned.replace(BodyTextSegmentation::quoteMarker(), QStringLiteral(" "));
    const qsizetype hit = cleaned.indexOf(q, 0, Qt::CaseInsensitive);
    if (hit < 0)
        return std::nullopt;
    const qsizetype start = TextGraphemes::advance(cleaned, hit, -padding);
    // With 24 and 90, a query of 6 characters leaves 60 behind the hit. A query of 80 gives -14,
    // so the end steps back, and the max below keeps it from passing the start.
    const qsizetype after = maxLength - padding - TextGraphemes::count(q);
    const qsizetype end = std::max(start, TextGraphemes::advance(cleaned, hit + q.size(), after));
    static const QRegularExpression whiteRuns(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString window = cleaned.mid(start, end - start);
    window.replace(whiteRuns, QStringLiteral(" "));
    window = TextGraphemes::trimBlanks(window);
    if (start > 0)
        window.prepend(u'…');
    if (end < cleaned.size())
        window.append(u'…');
    // Collapsed blanks and the "…" in front shift positions, so the hits are searched anew in the
    // window.
    return attributed(window, q);
}

std::optional<QString> emailAddress(const QString& entry)
{
    const qsizetype open = entry.lastIndexOf(u'<');
    const qsizetype close = entry.lastIndexOf(u'>');
    if (open >= 0 && close > open) {
        const QString inside = TextGraphemes::trimBlanks(entry.mid(open + 1, close - open - 1));
        if (inside.isEmpty())
            return std::nullopt;
        return inside.toLower();
    }
    const QString whole = TextGraphemes::trimBlanks(entry);
    if (whole.contains(u'@'))
        return whole.toLower();
    return std::nullopt;
}

QStringList parseRecipients(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[;,；，]"));
    QStringList parts;
    for (const QString& piece : text.split(separators)) {
        const QString part = piece.trimmed();
        if (!part.isEmpty())
            parts << part;
    }
    return parts;
}

std::pair<QStringList, QStringList> splitRecipients(const QString& recipients, const std::optional<QString>& cc)
{
    const QStringList entries = parseRecipients(recipients);
    if (!cc || cc->isEmpty())
        return {entries, {}};
    const QStringList ccEntries = parseRecipients(*cc);
    QSet<QString> ccAddresses;
    for (const QString& entry : ccEntries) {
        if (auto address = emailAddress(entry))
            ccAddresses.insert(*address);
    }
    if (ccAddresses.isEmpty())
        return {entries, {}};
    QStringList to;
    QStringList ccList;
    for (const QString& entry : entries) {
        const auto address = emailAddress(entry);
        (address && ccAddresses.contains(*address) ? ccList : to) << entry;
    }
    // No entry carries a Cc address, so all of them stay in To and Cc is filled from the header's
    // own entries.
    if (ccList.isEmpty())
        return {entries, ccEntries};
    return {to, ccList};
}

} // namespace SearchHighlight

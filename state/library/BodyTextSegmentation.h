#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// An archived message's plain body text split into the message's own text, its
// signature and its quoted history, and the quoted history cut into styled
// pieces. The worker marks quotes and signatures with two private-use markers
// where it can; where they are missing, line heuristics in Chinese and English
// decide. Pure functions on text, safe on any thread: a body of several
// megabytes is split on a pool, never on the GUI thread.
namespace BodyTextSegmentation {

// U+F0F1 "QUOTE" U+F0F1: quoted history begins here.
QString quoteMarker();
// U+F0F0 "SIG" U+F0F0: a signature begins here.
QString signatureMarker();

// How the text view draws a piece of the body.
enum class SegmentStyle { body, signature, quoted, quotedHeader, quotedSignature };

struct Segment {
    QString text;
    SegmentStyle style = SegmentStyle::body;
    bool operator==(const Segment&) const = default;
};

// The text without either marker.
QString stripSentinels(const QString& text);

// (main, quoted): at the first quote marker, else at the first quote-boundary
// line below line 0 with text above it; a rule of underscores that heads a
// mailing list's footer (a few lines of list text to the end) is none. The
// quoted part of the line scan is not trimmed and begins with the boundary
// line.
std::pair<QString, std::optional<QString>> splitQuoted(const QString& text);

// (body, signature): at the first signature marker, else at a "--" line, a
// disclaimer block or a block of contact lines.
std::pair<QString, std::optional<QString>> splitSignature(const QString& text);

// The line tests, exposed for the tables of tests.
bool isQuoteBoundary(const QString& line);
bool isDisclaimer(const QString& trimmedLine);
bool isLikelyBodyLine(const QString& trimmedLine);
bool isContactLine(const QString& line);
int blockStart(const QStringList& lines, int from, int maxLookback);

// Recipient lines of quoted headers ("收件人:", "To:", "Cc:" …) with more than
// maxNames names shortened to the first maxNames and a count of the rest.
QString foldRecipientLines(const QString& text, int maxNames);

// The quoted history cut at its markers: quoted pieces, quoted signatures, and
// "\n\n" separators between them; never a marker, never a separator at an end.
QList<Segment> parseQuotedSegments(const QString& text);

// A body text split for the preview.
struct PreviewText {
    bool hasText = false;
    QString bodyText;                   // markers removed, trimmed
    std::optional<QString> signatureText; // markers removed, trimmed
    std::optional<QString> quotedText;    // markers kept, for parseQuotedSegments
    bool operator==(const PreviewText&) const = default;
};
PreviewText splitForPreview(const QString& text);

// The pieces the text view shows: the body, then the signature under its
// divider, then (when shown) the quoted history under its divider.
// `searching`: a query is set, which always shows the quoted history.
QList<Segment> previewSegments(const PreviewText& text, bool searching, bool quotedExpanded,
                               bool quotedRecipientsExpanded);

// The quoted history is folded behind the quote bar.
bool canCollapse(const PreviewText& text, bool searching);

} // namespace BodyTextSegmentation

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
bool isQuoteBoundary(QStringView line);
bool isDisclaimer(QStringView trimmedLine);
bool isLikelyBodyLine(QStringView trimmedLine);
bool isContactLine(QStringView line);
int blockStart(const QStringList& lines, int from, int maxLookback);

// Recipient lines of quoted headers ("收件人:", "To:", "Cc:" …) with more than
// maxNames names shortened to the first maxNames and a count of the rest.
QString foldRecipientLines(const QString& text, int maxNames);

// The quoted history cut at its markers: quoted pieces, quoted signatures, and
// "\n\n" separators between them; never a marker, never a separator at an end.
QList<Segment> parseQuotedSegments(const QString& text);

// A stretch of a reply below its opening text: a quote the writer answers
// below it (markers kept, for parseQuotedSegments), or the writer's answer
// (markers removed, trimmed).
struct Passage {
    enum class Kind { answer, quote };
    Kind kind = Kind::answer;
    QString text;
    bool operator==(const Passage&) const = default;
};

// A body text split for the preview, in reading order: the writer's opening
// text, the quotes it answers with the answers, its signature, the quoted
// history below all of it, and a mailing list's footer below that history.
// A reply written above its quoted history has no passages and no footer.
struct PreviewText {
    bool hasText = false;
    QString bodyText;                   // markers removed, trimmed
    QList<Passage> passages;
    std::optional<QString> signatureText; // markers removed, trimmed
    std::optional<QString> quotedText;    // markers kept, for parseQuotedSegments
    QString footerText; // markers removed, trimmed
    bool operator==(const PreviewText&) const = default;
};
// Only the quoted lines fold, with the line that names their writer: what the
// writer wrote between and below quotes stays the message. Quoting that runs
// to the end below the writer's text is the quoted history, as splitQuoted
// finds it.
PreviewText splitForPreview(const QString& text);

// How much quoted text the preview cuts into segments when it is shown.
qsizetype quotedLength(const PreviewText& text);

// The pieces the text view shows: the body, the quotes it answers (folded to
// a mark, or in place when shown) with the answers, the signature under its
// divider, (when shown) the quoted history under its divider, the footer.
// `searching`: a query is set, which always shows what is quoted.
QList<Segment> previewSegments(const PreviewText& text, bool searching, bool quotedExpanded,
                               bool quotedRecipientsExpanded);

// Quoted text is folded behind the quote bar.
bool canCollapse(const PreviewText& text, bool searching);

} // namespace BodyTextSegmentation

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Where the library's search query occurs in a line of text or a body, and
// the recipient helpers of the message detail. Pure; any thread. Positions
// and lengths are in UTF-16 units of the text they belong to.
namespace SearchHighlight {

struct Range {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const Range&) const = default;
};

struct Highlighted {
    QString text;
    QList<Range> hits;
    bool operator==(const Highlighted&) const = default;
};

// Every hit of the query, trimmed of blanks, matched without regard to case;
// the search resumes after each hit, so hits never overlap. No hits for a
// blank query or an empty text.
Highlighted attributed(const QString& text, const QString& query);

// A short window of a body around the query's first hit (markers blanked out,
// runs of white space as one space, "…" where the body goes on), with its
// hits; none for a blank query or a body without the query.
std::optional<Highlighted> snippet(const QString& text, const QString& query, int padding = 24, int maxLength = 90);

// The hits of the text view: the query as typed (not trimmed), without regard
// to case, never overlapping.
QList<Range> textHits(const QString& text, const QString& query);

// The address of one recipient entry ("Ann <Ann@X.com>" or "ann@x.com") in
// lower case, or none.
std::optional<QString> emailAddress(const QString& entry);

// A recipient text split at ";", ",", "；" and "，", each part trimmed, empty
// parts dropped.
QStringList parseRecipients(const QString& text);

// The record's recipient text (To and Cc together) split into To and Cc by
// the addresses of the Cc header.
std::pair<QStringList, QStringList> splitRecipients(const QString& recipients, const std::optional<QString>& cc);

} // namespace SearchHighlight

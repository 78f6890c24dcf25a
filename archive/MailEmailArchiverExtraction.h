#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Reading a message out of the mail client's message files and sorting a
// message's copies by body, so identical copies are archived once and
// differing ones are all kept.
namespace MailEmailArchiver {

// One readable copy of a message: the message file it came from and the
// message bytes inside it.
struct Copy {
    QString url;
    QByteArray data;
};

// The RFC 822 message inside one ".emlx" file: the bytes after the first line
// feed, as many as the first line counts (fewer when the file is shorter).
// Nothing when the first line is not a usable byte count.
std::optional<QByteArray> messageData(const QByteArray& emlx);

// Where the body starts: just after the first blank line (CR LF CR LF or
// LF LF, whichever comes first); the length when there is none.
qsizetype bodyStartIndex(const QByteArray& message);

// What tells two bodies apart: the body's length and a SHA-256 of all of it.
// Copies that differ anywhere in their bodies, even far after the start, are
// different copies and are all kept.
struct BodyKey {
    qsizetype length = 0;
    QByteArray digest;
    bool operator==(const BodyKey&) const = default;
};
BodyKey bodyKey(const QByteArray& message);

// The copies grouped by body (its length and whole-body digest), groups in
// the order of their first copy, copies in input order.
QList<QList<Copy>> groupByBody(const QList<Copy>& copies);

// One body of a message: the copy that is written for it (the largest, the
// earliest of equal size) and how many readable copies share it.
struct BodyGroup {
    Copy chosen;
    int copyCount = 0;
    QStringList files; // of every copy of the body, in input order
};

// The grouping of groupByBody built one copy at a time, keeping only each
// group's chosen copy, so a message with many large copies holds one of each
// body in memory rather than all of them.
class CopyGroups {
public:
    void add(Copy copy);
    const QList<BodyGroup>& groups() const { return m_groups; }
    int copyCount() const { return m_copyCount; }
    bool isEmpty() const { return m_groups.isEmpty(); }

private:
    QList<BodyKey> m_keys;
    QList<BodyGroup> m_groups;
    int m_copyCount = 0;
};

// True for a missing file under the mail client's "/Mail/V" folder: the mail
// client listed the message but never downloaded it.
bool isLikelyNotDownloaded(const QString& messageFilePath);

} // namespace MailEmailArchiver

#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

namespace ArchivedOverview {
struct YearHold;
}

// The sheet that walks the user through building a smart mailbox in the mail
// client for one account and its cleanable years, deleting its mail there and
// erasing the deleted mail. The application deletes nothing itself.
class SmartMailboxGuideView final : public QWidget {
    Q_OBJECT
public:
    // `holds`: the years the mail client holds mail of the account in, with
    // what holds each, so that the years left out are named only when they
    // hold mail that must stay, and with the reasons that hold them: those
    // between runs, and those the account's sheet shows (`shownYears`).
    SmartMailboxGuideView(const QString& accountName, const QList<int>& years,
                          const QHash<int, ArchivedOverview::YearHold>& holds, const QSet<int>& shownYears = {},
                          QWidget* parent = nullptr);

signals:
    void closeRequested();
};

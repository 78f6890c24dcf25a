#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

// The sheet that walks the user through building a smart mailbox in the mail
// client for one account and its cleanable years, deleting its mail there and
// erasing the deleted mail. The application deletes nothing itself.
class SmartMailboxGuideView final : public QWidget {
    Q_OBJECT
public:
    // `yearsWithMail`: the years the mail client holds mail of the account
    // in, so that the years left out between runs are named only when they
    // hold mail that must stay.
    SmartMailboxGuideView(const QString& accountName, const QList<int>& years, const QSet<int>& yearsWithMail,
                          QWidget* parent = nullptr);

signals:
    void closeRequested();
};

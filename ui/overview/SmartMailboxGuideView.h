#pragma once

#include <QList>
#include <QString>
#include <QWidget>

// The sheet that walks the user through building a smart mailbox in the mail
// client for one account and its cleanable years, deleting its mail there and
// erasing the deleted mail. The application deletes nothing itself.
class SmartMailboxGuideView final : public QWidget {
    Q_OBJECT
public:
    SmartMailboxGuideView(const QString& accountName, const QList<int>& years, QWidget* parent = nullptr);

signals:
    void closeRequested();

private:
    void openMail();
};

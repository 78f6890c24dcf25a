#pragma once

// The archive run's fixture: a mail-client folder of .emlx files made from
// message texts, and an archive location beside it.
#include "archive/MailEmailArchiver.h"
#include "archive/MailEmailArchiverIndex.h"

#include "records/CorvaneModels.h"
#include "support/FixtureKit.h"
#include "support/ScopedTimeZone.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <stop_token>
#include <sys/stat.h>
#include <unistd.h>

namespace ArchiveRunFixtures {

using Fixtures::readFile;
using Fixtures::writeFile;
using namespace MailEmailArchiver;

inline QByteArray rfc822(const QByteArray& subject, const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return "From: Ann <ann@example.com>\nTo: bob@example.com\n" + extraHeaders + "Subject: " + subject
        + "\nDate: Wed, 01 May 2024 10:00:00 +0800\n\n" + body + "\n";
}

// The mail client's form: byte count, the message, then a property list.
inline QByteArray emlx(const QByteArray& message)
{
    return QByteArray::number(message.size()) + "\n" + message
        + "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
}

// 2024-05-01 10:00 in Shanghai.
inline const QDateTime mayFirst = QDateTime(QDate(2024, 5, 1), QTime(2, 0), Qt::UTC);

class ArchiveRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mail = m_base.filePath("Library/Mail/V10/ACCOUNT/INBOX.mbox/Data/Messages");
        m_root = m_base.filePath("archive");
        QDir().mkpath(m_mail);
    }

    // A message whose copies are the given message texts, written as .emlx files.
    MailMessageRecord message(const QString& subject, const QList<QByteArray>& copies,
                              std::optional<QString> messageID = std::nullopt)
    {
        MailMessageRecord record;
        record.subject = subject;
        record.sender = QStringLiteral("Ann <ann@example.com>");
        record.recipients = QStringLiteral("bob@example.com");
        record.date = mayFirst;
        record.mailbox = QStringLiteral("INBOX");
        record.accountIdentifier = QStringLiteral("imap://ACCOUNT");
        record.accountName = QStringLiteral("Work");
        record.messageIdentifier = messageID;
        QStringList files;
        for (const QByteArray& copy : copies) {
            const QString path = m_mail + u'/' + QString::number(++m_fileNumber) + QStringLiteral(".emlx");
            writeFile(path, emlx(copy));
            files.append(path);
        }
        if (files.isEmpty())
            files.append(m_mail + QStringLiteral("/missing-") + QString::number(++m_fileNumber) + ".emlx");
        record.id = files.first();
        record.fileURL = files.first();
        if (files.size() > 1)
            record.relatedMessageFileURLs = files.mid(1);
        return record;
    }

    MailMessageRecord simple(const QString& subject, const QString& messageID)
    {
        return message(subject, {rfc822(subject.toUtf8(), "Body of " + subject.toUtf8())}, messageID);
    }

    EmailArchiveRunResult run(const QList<MailMessageRecord>& messages, RunOptions options = {})
    {
        m_reports.clear();
        return archive(messages, m_root, [this](const EmailArchiveProgress& p) { m_reports.append(p); },
                       Tasks::Control{m_stop.get_token()}, options);
    }

    // The run ends abruptly (as a crash would) when it comes to the message
    // with the subject: no save at the end, and none by the clock after the
    // first, which is set far off. One copy is written at a time.
    void runEndingAt(const QList<MailMessageRecord>& messages, const QString& subject)
    {
        RunOptions options;
        options.progressInterval = std::chrono::milliseconds(0);
        options.minimumSaveInterval = std::chrono::minutes(10);
        options.maximumSaveInterval = std::chrono::minutes(10);
        options.writesInFlight = 1;
        EXPECT_THROW(archive(
                         messages, m_root,
                         [&subject](const EmailArchiveProgress& p) {
                             if (p.currentSubject == subject)
                                 throw std::runtime_error("ended");
                         },
                         {}, options),
                     std::runtime_error);
    }

    QList<MailMessageRecord> numbered(const QString& prefix, int count)
    {
        QList<MailMessageRecord> messages;
        for (int i = 1; i <= count; ++i)
            messages.append(
                simple(prefix + QString::number(i), u'<' + prefix + QString::number(i) + QStringLiteral("@x>")));
        return messages;
    }

    EmailArchiveIndex savedIndex()
    {
        std::optional<EmailArchiveIndex> index = loadIndex(m_root);
        EXPECT_TRUE(index.has_value());
        return index.value_or(EmailArchiveIndex{});
    }

    QStringList emlFiles()
    {
        QStringList files;
        QDirIterator it(m_root, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(m_root).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    QStringList recordedSubjects()
    {
        QStringList subjects;
        for (const ArchivedEmailRecord& record : savedIndex().records)
            subjects.append(record.subject);
        return subjects;
    }

    // A FIFO nobody reads at the target of a message with this subject: its
    // write stalls until released.
    QString stall(const QString& subject)
    {
        QDir().mkpath(m_root + "/2024/Work");
        const QString fifo = m_root + "/2024/Work/2024-05-01 " + subject + ".eml";
        EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        return fifo;
    }

    // Reads the stalled FIFO to its end, so the abandoned write ends.
    static void release(const QString& fifo)
    {
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
        ASSERT_GE(reader, 0);
        char buffer[4096];
        while (::read(reader, buffer, sizeof buffer) > 0) {
        }
        ::close(reader);
    }

    Fixtures::ScopedTimeZone m_zone{"Asia/Shanghai"};
    QTemporaryDir m_base;
    QString m_mail;
    QString m_root;
    int m_fileNumber = 0;
    QList<EmailArchiveProgress> m_reports;
    std::stop_source m_stop;
};

} // namespace ArchiveRunFixtures

/*
 * Runs the mail decoders over real messages installed on the machine and checks that they come
 * through without a failure. A raw message is first wrapped in the .emlx form, and the text
 * decoded from it then feeds the header, date, preview and attachment functions. Where no exact
 * result is known, the test only asks that the call returns. With no corpus installed the test
 * skips itself.
 */
#include "mailstore/AttachmentNames.h"
#include "mailstore/HeaderDecoding.h"
#include "mailstore/MessageFile.h"
#include "mailstore/PreviewCleanup.h"
#include "support/ScopedTimeZone.h"
#include "support/PythonEmailCorpus.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

using namespace MailDataScanner;

namespace {

// Every message of the installed corpora, read as the scan reads an .emlx.
QList<std::pair<QString, QByteArray>> corpusMessages()
{
    QList<std::pair<QString, QByteArray>> messages;
    const QStringList roots {Fixtures::pythonEmailCorpus(),
                             "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata"};
    for (const QString& root : roots) {
        // A root that does not exist yields no entries, so the test still runs when just one
        // corpus is installed.
        QDirIterator it(root, {"*.txt", "*.raw", "*.golden"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                messages.append({file.fileName(), file.readAll()});
        }
    }
    return messages;
}

} // namespace

TEST(MailCorpus, EveryRealMessageDecodesWithoutLoss)
{
    Fixtures::ScopedTimeZone zone("UTC");
    const auto messages = corpusMessages();
    if (messages.isEmpty())
        GTEST_SKIP() << "no mail corpus installed";
    int dated = 0;
    for (const auto& [path, bytes] : messages) {
        SCOPED_TRACE(path.toStdString());
        // The count covers the raw mail alone, so "<plist/>" lies beyond it and has to be gone
        // from the decoded text.
        const QByteArray emlx = QByteArray::number(bytes.size()) + "\n" + bytes + "<plist/>";
        const auto text = decodeEmlx(emlx);
        ASSERT_TRUE(text.has_value());
        EXPECT_FALSE(text->endsWith("<plist/>"));
        const auto header = headerText(*text);
        if (header.contains("date") && !header.value("date").isEmpty()) {
            const auto date = parseMailDate(header.value("date"));
            if (date)
                ++dated;
            else
                ADD_FAILURE() << "unparsed date " << header.value("date").toStdString();
        }
        // The results of these calls are dropped; a crash or an escaping exception is what would
        // fail the test here.
        decodeHeaderValue(header.value("subject"));
        normalizedReferencedMessageIdentifiers(header.value("references"), header.value("in-reply-to"));
        for (const auto& candidate : previewCandidates(*text, 0))
            plainPreviewText(candidate.body);
        if (mayContainEmbeddedAttachment(*text)) {
            for (const auto& record : extractAttachments(*text))
                EXPECT_FALSE(record.fileName.isEmpty());
        }
        decodedHeaderField("subject", bytes);
    }
    // Without this floor the loop would also pass if headerText() found no dates at all.
    EXPECT_GT(dated, 20);
}

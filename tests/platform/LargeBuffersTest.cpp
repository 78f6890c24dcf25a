#include "platform/LargeBuffers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString changedPath;
int changedMode = -1;

void changeTheFile(qint64)
{
    LargeBuffers::FileCopy::setStretchReadHook(nullptr); // once
    QFile file(changedPath);
    if (changedMode == 0) {
        (void)file.resize(file.size() / 3);
    } else if (file.open(QIODevice::Append)) {
        (void)file.write(QByteArray(4096, ' '));
        file.close();
    }
}

} // namespace

// A file of many stretches, read side by side, comes back byte for byte; cut
// short or grown while its stretches are read, it is reported as changed.
TEST(LargeBuffers, AFileOfManyStretchesIsCopiedWholeOrReportedChanged)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("large"));
    // Three and a half stretches of 16 MiB, each 4 KiB block its own number,
    // so a stretch put in another's place or left unread shows.
    QByteArray contents;
    const qsizetype blocks = (qsizetype(56) << 20) / 4096;
    contents.reserve(blocks * 4096);
    for (qsizetype block = 0; block < blocks; ++block) {
        QByteArray text = QByteArray::number(block).rightJustified(4096, '.');
        contents += text;
    }
    struct Case {
        const char* name;
        int mode; // -1 unchanged, 0 cut short, 1 grown
    };
    for (const Case& c : {Case {"unchanged", -1}, Case {"cut short", 0}, Case {"grown", 1}}) {
        SCOPED_TRACE(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(contents), contents.size());
        file.close();
        changedPath = path;
        changedMode = c.mode;
        LargeBuffers::FileCopy::setStretchReadHook(c.mode < 0 ? nullptr : changeTheFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const LargeBuffers::FileCopy copy = LargeBuffers::FileCopy::of(file.handle());
        LargeBuffers::FileCopy::setStretchReadHook(nullptr);
        if (c.mode < 0) {
            ASSERT_EQ(copy.status(), LargeBuffers::FileCopy::Status::ok);
            EXPECT_TRUE(copy.bytes() == contents);
        } else {
            EXPECT_EQ(copy.status(), LargeBuffers::FileCopy::Status::changed);
            EXPECT_TRUE(copy.bytes().isEmpty());
        }
    }
}

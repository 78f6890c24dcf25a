/*
 * Pins down how attachment names are cleaned, labelled by kind and collected from MIME text.
 * Tables of raw input and expected output drive the separate steps first: cleaning, labelling and
 * the quick marker test. Extraction is then run over a text that needs cleaning and labelling
 * together, and last over a real message. The tests share no state, so they may run in any order.
 */
#include "mailstore/AttachmentNames.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace MailDataScanner;

namespace {

// Keeps the order of the records, so one list comparison checks names, order and count together.
QStringList namesOf(const QList<MailAttachmentRecord>& records)
{
    QStringList names;
    for (const auto& record : records)
        names.append(record.fileName);
    return names;
}

} // namespace

TEST(AttachmentNames, RawNamesAreCleaned)
{
    struct Case {
        const char* name;
        QString raw;
        QString expected;
    };
    // The charset prefix goes even when its bytes cannot be decoded: in "utf-8''caf%E9.txt" the
    // byte E9 opens a multi-byte UTF-8 sequence that "." cannot continue, so the name comes out as
    // "caf%E9.txt" with its escape intact. In "100%.pdf" the two characters after the percent sign
    // are ".p", which is not hexadecimal, so nothing is decoded. A name made only of dots is left
    // alone, although a single leading dot is dropped.
    const Case cases[] = {
        {"quotes and blanks trimmed", " \"'report.pdf'\"\r\n", "report.pdf"},
        {"RFC 2231 utf-8", "utf-8''%E6%8A%A5%E5%91%8A.pdf", u"报告.pdf"_qs},
        {"RFC 2231 with a language", "UTF-8'zh-cn'%E6%8A%A5%E5%91%8A.pdf", u"报告.pdf"_qs},
        {"RFC 2231 gbk read as GB", "gbk''%B1%A8%B8%E6.pdf", u"报告.pdf"_qs},
        {"RFC 2231 iso-8859-1", "iso-8859-1''caf%E9.txt", u"café.txt"_qs},
        {"RFC 2231 utf-8 with bad bytes kept", "utf-8''caf%E9.txt", "caf%E9.txt"},
        {"plain percent escapes", "annual%20report.pdf", "annual report.pdf"},
        {"lone percent kept", "100%.pdf", "100%.pdf"},
        {"encoded word", "\"=?UTF-8?B?5a2j5bqmL+aKpeWRii5wZGY=?=\"", u"季度/报告.pdf"_qs},
        {"encoded word in GB2312", "=?gb2312?B?sai45i5wZGY=?=", u"报告.pdf"_qs},
        {"tabs and no-break spaces become blanks", u"a\tb\u00A0c.txt"_qs, "a b c.txt"},
        {"backslashes removed", "C:\\\\tmp\\\\a.txt", "C:tmpa.txt"},
        {"address before the name", "<alice@example.com> plan.docx", "plan.docx"},
        {"address alone", "<alice@example.com>", ""},
        {"brackets without at sign kept", "<draft> v1.doc", "<draft> v1.doc"},
        {"blanks around dots", "a . pdf", "a.pdf"},
        {"doubled dots", "a..pdf", "a.pdf"},
        {"leading dot lost", ".profile", "profile"},
        {"only dots kept", "...", "..."},
        {"empty", "\"\"", ""},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanAttachmentName(c.raw), c.expected);
    }
}

TEST(AttachmentNames, KindLabelsFollowTheExtension)
{
    struct Case {
        QString fileName;
        std::optional<QString> contentType;
        QString expected;
    };
    // A known extension wins, in any case and even over a content type. Failing that, a content
    // type that is neither empty nor application/octet-stream is returned as it stands, then the
    // extension in capitals, and at last the general label. Only the part after the last slash can
    // supply the extension: "archive.pdf/notes" has none there.
    const Case cases[] = {
        {"Scan.PDF", std::nullopt, u"PDF 文档"_qs},
        {"photo.HEIC", std::nullopt, u"图片"_qs},
        {"memo.pages", std::nullopt, u"文档"_qs},
        {"data.csv", "text/csv", u"表格"_qs},
        {"deck.key", std::nullopt, u"演示文稿"_qs},
        {"setup.dmg", std::nullopt, u"压缩/安装包"_qs},
        {"notes.txt", "text/plain", "text/plain"},
        {"notes.txt", "APPLICATION/OCTET-STREAM", "TXT"},
        {"notes.txt", "", "TXT"},
        {"notes.txt", std::nullopt, "TXT"},
        {"README", std::nullopt, u"附件"_qs},
        {"README", "text/x-readme", "text/x-readme"},
        {u"季度/报告.pdf"_qs, std::nullopt, u"PDF 文档"_qs},
        {"archive.pdf/notes", std::nullopt, u"附件"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        EXPECT_EQ(mimeTypeGuess(c.fileName, c.contentType), c.expected);
    }
    EXPECT_TRUE(isImageAttachment("IMG_0001.JPG"));
    // Only the last extension counts.
    EXPECT_FALSE(isImageAttachment("image.jpg.zip"));
}

// The test may answer yes too often, as the "name=value" subject shows; a yes only means that
// extraction is worth trying.
TEST(AttachmentNames, QuickTestLooksForAttachmentMarkers)
{
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"Content-Disposition: ATTACHMENT; filename=a.pdf", true},
        {"Content-Type: application/pdf;\r\nname=a.pdf", true},
        {"Content-Type: text/plain; name=a.txt", true},
        {"X-Apple-Part-URL: part1", true},
        {"Content-Disposition: attachment;\r\n filename*0*=utf-8''a", true},
        {"Subject: the name=value syntax\n\nhello", true},
        {"Subject: plain\n\nno attachments here", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mayContainEmbeddedAttachment(c.text), c.expected);
    }
}

TEST(AttachmentNames, NamesAreExtractedFromMimeText)
{
    // Five different files are named here, and four records come out. The first two lines name the
    // same file, which is reported once. logo.png is an image named only by its Content-Type and
    // is left out, while the zip archive, named in the same way, is kept.
    const QString text = "Content-Type: application/pdf; name=\"Q3 report.pdf\"\r\n"
                         "Content-Disposition: attachment; filename=\"Q3 report.pdf\"\r\n\r\n"
                         "Content-Type: image/png; name=logo.png\r\n\r\n"
                         "Content-Disposition: attachment; filename*=UTF-8''%E9%A2%84%E7%AE%97.xlsx\r\n\r\n"
                         "Content-Disposition: attachment; filename*=gbk''%B1%A8%B8%E6.doc\r\n\r\n"
                         "Content-Type: application/zip; name=\"=?UTF-8?B?5a2j5bqmL+aKpeWRii56aXA=?=\"\r\n";
    const auto records = extractAttachments(text);
    EXPECT_EQ(namesOf(records), (QStringList{"Q3 report.pdf", u"预算.xlsx"_qs, u"报告.doc"_qs, u"季度/报告.zip"_qs}));
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0].mimeType, u"PDF 文档"_qs);
    EXPECT_EQ(records[1].mimeType, u"表格"_qs);
    EXPECT_FALSE(records[0].id.isNull());
    EXPECT_NE(records[0].id, records[1].id);
    // The text alone tells neither a size nor a file on disk, so both stay unset.
    EXPECT_FALSE(records[0].estimatedSize.has_value());
    EXPECT_FALSE(records[0].sourceFileURL.has_value());

    EXPECT_TRUE(extractAttachments("Content-Type: image/png; name=\"only.png\"").isEmpty());
    EXPECT_TRUE(extractAttachments("no parameters at all").isEmpty());
}

TEST(AttachmentNames, RealMailFromTheEnmimeCorpus)
{
    QFile file("/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata/mail/mime-bad-8bit-filename.raw");
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "enmime test data not installed";
    const QString text = QString::fromUtf8(file.readAll());
    // The quick test has to say yes to a message that extraction finds a file in, or a caller
    // relying on it would miss the attachment.
    ASSERT_TRUE(mayContainEmbeddedAttachment(text));
    const auto records = extractAttachments(text);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].fileName, u"管理.doc"_qs);
    EXPECT_EQ(records[0].mimeType, u"文档"_qs);
}

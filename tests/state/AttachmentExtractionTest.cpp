// Attachments of archived messages made into files: the names they are stored
// under, which names count, when a file is opened only after asking, the
// private cache, and the extraction through the worker.
#include "mailstore/AttachmentNames.h"
#include "platform/CloudFiles.h"
#include "platform/Paths.h"
#include "state/library/ArchivedAttachmentExtractor.h"
#include "state/library/AttachmentRules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace ArchivedAttachmentExtractor;

namespace {

// Both parts carry the name a.txt; their base64 bodies decode to "first" and "second". The tests
// compare against these two words to tell which part was extracted, so a change here must be
// carried into them.
QByteArray twoSameNamedAttachments()
{
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: twins\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nZmlyc3Q=\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nc2Vjb25k\r\n--b--\r\n";
}

// Creates missing parent folders and truncates an existing file, so writing "" leaves an empty
// file behind. The ASSERT needs a void function and leaves only this helper: the calling test
// records the failure but runs on.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened and an empty file both give an empty array, so only a comparison
// with non-empty bytes proves that the file is there.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the
// permission bits with setuid, setgid and sticky; -1 stands for a failed call and can equal no
// real mode.
int mode(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// A cache folder and an archive location of the test's own.
struct CacheWorld {
    // Must stay the first member: cache and root are built from its path, and members are
    // initialised in the order they are declared. Neither of those two folders is created here;
    // write() or mkpath does that later.
    QTemporaryDir dir;
    QString cache = dir.path() + u"/cache"_qs;
    QString root = dir.path() + u"/archive"_qs;
    // The override is set outside this object and taken back by the destructor, before the
    // temporary folder is removed. Two worlds alive at once would replace each other's override,
    // so a test that needs two gives each its own block.
    CacheWorld() { Platform::setUserCacheOverride(cache); }
    ~CacheWorld() { Platform::setUserCacheOverride({}); }
};

} // namespace

TEST(AttachmentRules, SafeFileNamesKeepToWhatEveryFileSystemTakes)
{
    struct Case {
        const char* name;
        QString input;
        QString stored;
    };
    const Case cases[] = {
        {"blanks only", u"   "_qs, u"attachment"_qs},
        {"separators and reserved characters", u"a/b:c\\d?e%f*g|h\"i<j>k.pdf"_qs, u"a_b_c_d_e_f_g_h_i_j_k.pdf"_qs},
        {"a lone dot", u"."_qs, u"attachment"_qs},
        {"two dots", u" .. "_qs, u"attachment"_qs},
        {"a traversal", u"../../etc/passwd"_qs, u".._.._etc_passwd"_qs},
        {"control characters", u"re\u0007port\r\n.pdf\u0085"_qs, u"report.pdf"_qs},
        {"chinese", u"季度报告.xlsx"_qs, u"季度报告.xlsx"_qs},
        {"digits unchanged", u"1234567890"_qs, u"1234567890"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttachmentRules::safeFileName(c.input), c.stored);
    }
    // 200 characters of three bytes plus ".pdf" make 604 bytes but only 204 UTF-16 units, so a
    // limit counted in QString length would let this name through. The shortening has to take from
    // the stem and keep the extension.
    const QString longName = QString(200, u'报') + u".pdf"_qs;
    const QString stored = AttachmentRules::safeFileName(longName);
    EXPECT_LE(stored.toUtf8().size(), 255);
    EXPECT_TRUE(stored.endsWith(u".pdf"_qs));
    EXPECT_TRUE(stored.startsWith(u"报报"_qs));
}

TEST(AttachmentRules, ShowsEveryNameButMessagesAndGivesEachKindItsSymbol)
{
    // The .eml test ignores case. Order and duplicates survive: b.pdf comes out twice, because two
    // attachments of one name are still two attachments.
    EXPECT_EQ(AttachmentRules::displayableNames({u"a.EML"_qs, u"b.pdf"_qs, u"c"_qs, u"d.eml"_qs, u"b.pdf"_qs}),
              (QStringList{u"b.pdf"_qs, u"c"_qs, u"b.pdf"_qs}));
    struct Case {
        QString name;
        const char* symbol;
        const char* color;
    };
    // The extension is matched without regard to case, as A.PDF and x.HEIC show. A name without an
    // extension and one with an unknown extension both fall back to "doc" and "secondary".
    const Case cases[] = {
        {u"A.PDF"_qs, "doc.richtext", "red"},       {u"x.docx"_qs, "doc.text", "blue"},
        {u"x.csv"_qs, "tablecells", "green"},        {u"x.key"_qs, "rectangle.on.rectangle", "orange"},
        {u"x.tar"_qs, "doc.zipper", "brown"},        {u"x.HEIC"_qs, "photo", "purple"},
        {u"x.flac"_qs, "waveform", "pink"},          {u"x.mkv"_qs, "film", "indigo"},
        {u"x.md"_qs, "doc.plaintext", "secondary"},  {u"x.yaml"_qs, "chevron.left.forwardslash.chevron.right", "secondary"},
        {u"x.msg"_qs, "envelope", "secondary"},      {u"x.dmg"_qs, "shippingbox", "secondary"},
        {u"noextension"_qs, "doc", "secondary"},     {u"x.weird"_qs, "doc", "secondary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(AttachmentRules::iconName(c.name), QLatin1String(c.symbol));
        EXPECT_EQ(AttachmentRules::iconColor(c.name), QLatin1String(c.color));
    }
}

TEST(AttachmentRules, LaunchersScriptsAndProgramsAreOpenedOnlyAfterAsking)
{
    using AttachmentRules::OpenSafety;
    struct Case {
        const char* name;
        QString fileName;
        QByteArray head;
        OpenSafety safety;
    };
    // Either the name or the first bytes are enough to require asking: install.SH has harmless
    // content, cat.jpg a harmless name. The ELF literals are split after \x7F because E is a hex
    // digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"a document", u"report.pdf"_qs, "%PDF-1.7", OpenSafety::open},
        {"a launcher", u"update.desktop"_qs, "[Desktop Entry]\nExec=x", OpenSafety::askFirst},
        {"a launcher by content", u"notes.txt"_qs, "[Desktop Entry]\nExec=x", OpenSafety::askFirst},
        {"a shell script", u"install.SH"_qs, "echo", OpenSafety::askFirst},
        {"a script by its first line", u"readme"_qs, "#!/bin/sh\nrm -rf ~", OpenSafety::askFirst},
        {"an ELF program named as a picture", u"cat.jpg"_qs, "\x7F" "ELF\x02\x01", OpenSafety::askFirst},
        {"an AppImage", u"Tool.AppImage"_qs, "\x7F" "ELF", OpenSafety::askFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttachmentRules::openSafety(c.fileName, c.head), c.safety);
    }
}

TEST(AttachmentExtraction, TwoAttachmentsOfOneNameOpenTheirOwnBytes)
{
    CacheWorld world;
    write(world.root + u"/2024/a/twins.eml"_qs, twoSameNamedAttachments());
    // The first number counts among attachments of the same name, the second among all listed
    // attachments. The text body before them is not counted, so the twins are 0, 0 and 1, 1.
    const Request first{u"a.txt"_qs, 0, 0, world.root, u"2024/a/twins.eml"_qs};
    const Request second{u"a.txt"_qs, 1, 1, world.root, u"2024/a/twins.eml"_qs};
    const auto one = preparedAttachment(first);
    const auto two = preparedAttachment(second);
    // The result has two levels: it is empty when the work was stopped, and holds an error but no
    // filePath when it failed. Both must be checked before the path is dereferenced below.
    ASSERT_TRUE(one && one->filePath) << (one ? one->error.toStdString() : "stopped");
    ASSERT_TRUE(two && two->filePath) << (two ? two->error.toStdString() : "stopped");
    // Since the file name is the same for both, only the folder can keep them apart.
    EXPECT_NE(*one->filePath, *two->filePath);
    EXPECT_EQ(read(*one->filePath), "first");
    EXPECT_EQ(read(*two->filePath), "second");
    // Both keep the attachment's own name for the desktop's opener.
    EXPECT_TRUE(one->filePath->endsWith(u"/a.txt"_qs));
    // Files are readable by the owner alone, and the folders above them can be entered by the
    // owner alone, whatever the umask of the process would give.
    EXPECT_EQ(mode(*one->filePath), 0600);
    EXPECT_EQ(mode(world.cache + u"/TarnwickAttachments"_qs), 0700);
    EXPECT_EQ(mode(QFileInfo(*one->filePath).path()), 0700);
}

// A patch sent inline and an HTML page with a file name: the attachment list
// names them, and every name it gives opens, whatever the part's disposition.
TEST(AttachmentExtraction, EveryListedNameOpensWhateverItsDisposition)
{
    CacheWorld world;
    const QByteArray message
        = "From: a@example.com\r\nSubject: patch\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
          "--b\r\nContent-Type: text/plain\r\n\r\nSee the patch.\r\n"
          "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n"
          "Content-Disposition: inline; filename=\"alsa-driver-spec.patch\"\r\n\r\n--- a/spec\r\n+++ b/spec\r\n\r\n"
          "--b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Disposition: inline; filename=\"page.html\"\r\n\r\n"
          "<p>page</p>\r\n--b--\r\n";
    write(world.root + u"/2002/patch.eml"_qs, message);
    QStringList listed;
    for (const MailAttachmentRecord& record : MailDataScanner::extractAttachments(QString::fromUtf8(message)))
        listed.append(record.fileName);
    // The unnamed text body is not listed, so the patch has position 0. This is an ASSERT because
    // the loop uses the position as an index into expected, which has two entries.
    ASSERT_EQ(listed, (QStringList {u"alsa-driver-spec.patch"_qs, u"page.html"_qs}));
    // The line break just before a boundary belongs to the boundary. The patch is followed by two,
    // so one stays in its content; the page is followed by one, so none does. Line ends inside the
    // content remain CRLF.
    const QByteArray expected[] = {"--- a/spec\r\n+++ b/spec\r\n", "<p>page</p>"};
    for (int position = 0; position < listed.size(); ++position) {
        SCOPED_TRACE(listed.at(position).toStdString());
        const auto prepared = preparedAttachment({listed.at(position), 0, position, world.root, u"2002/patch.eml"_qs});
        ASSERT_TRUE(prepared);
        ASSERT_TRUE(prepared->filePath) << prepared->error.toStdString();
        EXPECT_EQ(read(*prepared->filePath), expected[position]);
    }
}

// Names of more than 255 bytes that differ only at their end ("中" is three
// bytes): each opens its own bytes under a name the file system takes, with
// its extension.
TEST(AttachmentExtraction, NamesTooLongForTheFileSystemAreShortenedAndStayApart)
{
    // 84 characters of three bytes are 252 bytes; ".pdf" makes 256, just one over the limit, and
    // the second name has 259. Cut to 255 bytes with the extension kept, both would come down to
    // the same 83 characters, so cutting alone cannot keep them apart.
    const QString stem = QString(84, u'中');
    const QString names[] = {stem + u".pdf"_qs, stem + u"二.pdf"_qs};
    // The filename* form carries UTF-8 as percent escapes, nine characters for each 中. The header
    // therefore stays plain ASCII and the long names are really decoded on the way in.
    const QByteArray encodedStem = QUrl::toPercentEncoding(stem);
    QByteArray message = "From: a@example.com\r\nSubject: long\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                         "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n";
    const QByteArray tails[] = {".pdf", QUrl::toPercentEncoding(u"二"_qs) + ".pdf"};
    const QByteArray contents[] = {"Zmlyc3Q=", "c2Vjb25k"};
    for (int i = 0; i < 2; ++i)
        message += "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*=UTF-8''"
                   + encodedStem + tails[i] + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + contents[i] + "\r\n";
    message += "--b--\r\n";
    CacheWorld world;
    write(world.root + u"/long.eml"_qs, message);
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(names[i].toUtf8().size(), 255);
        const auto prepared = preparedAttachment({names[i], 0, i, world.root, u"long.eml"_qs});
        ASSERT_TRUE(prepared && prepared->filePath) << (prepared ? prepared->error.toStdString() : "stopped");
        const QString fileName = QFileInfo(*prepared->filePath).fileName();
        EXPECT_LE(fileName.toUtf8().size(), 255);
        EXPECT_TRUE(fileName.startsWith(u"中中中"_qs)) << fileName.toStdString();
        EXPECT_TRUE(fileName.endsWith(u".pdf"_qs)) << fileName.toStdString();
        EXPECT_EQ(read(*prepared->filePath), i == 0 ? "first" : "second");
        paths << *prepared->filePath;
    }
    EXPECT_NE(paths[0], paths[1]);
    // A file system that takes shorter names gets shorter ones.
    const Request request{names[0], 0, 0, world.root, u"long.eml"_qs};
    // The last argument is the longest file name allowed, in bytes. Only the file name is looked
    // at here, so the folder passed as cache root does not affect the result.
    const QString shorter = QFileInfo(targetPath(world.cache, world.root + u"/long.eml"_qs, request, 143)).fileName();
    EXPECT_LE(shorter.toUtf8().size(), 143);
    EXPECT_TRUE(shorter.endsWith(u".pdf"_qs));
}

// A large attachment goes from the worker straight into the cache file: the
// bytes are right, the progress tells how far it is, and a stop ends it with
// nothing left behind.
TEST(AttachmentExtraction, ALargeAttachmentIsWrittenWithProgressAndCanBeStopped)
{
    // 16 MiB, left uninitialised because the loop below sets each byte. The pattern is computed,
    // so every run has the same content. The product grows to about 1.3e11, more than 32 bits
    // hold, which is why the index is a qsizetype.
    QByteArray payload(16 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 7919) >> 5);
    QByteArray encoded = payload.toBase64();
    QByteArray body;
    // 76 characters is the longest base64 line MIME allows. The encoded text has 22369624
    // characters, so the last line holds just 12; mid() returns the shorter rest by itself. The
    // CRLF after it puts the closing boundary on a line of its own.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        body += encoded.mid(i, 76) + "\r\n";
    encoded.clear();
    const QByteArray message = "From: a@example.com\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                               "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                               "--b\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Disposition: attachment; filename=\"large.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" + body + "--b--\r\n";
    body.clear();
    CacheWorld world;
    write(world.root + u"/large.eml"_qs, message);
    const Request request{u"large.bin"_qs, 0, 0, world.root, u"large.eml"_qs};
    // The message has to be written before this line, because canonicalFilePath() is empty for a
    // file that does not exist. The canonical path matters as the temporary folder may itself be
    // reached through a link, and the target is derived from the resolved path.
    const QString target = targetPath(*cacheRoot(), QFileInfo(world.root + u"/large.eml"_qs).canonicalFilePath(), request);

    // Stopped at its first sign of progress: no file, no piece of one.
    std::stop_source stop;
    int reportsBeforeStop = 0;
    // A report of zero bytes is counted but does not stop the work, so the stop comes when some
    // bytes are already done and there could be a partial file to clean up.
    const Tasks::Control stopping{stop.get_token(), [&](qint64 done, qint64) {
                                      ++reportsBeforeStop;
                                      if (done > 0)
                                          stop.request_stop();
                                  }};
    const auto stopped = preparedAttachment(request, stopping);
    EXPECT_TRUE(stopped.wasStopped());
    EXPECT_GE(reportsBeforeStop, 1);
    EXPECT_FALSE(QFileInfo::exists(target));
    // Hidden entries are included so that a temporary file with a leading dot would show up. A
    // folder that does not exist also gives an empty list, so the check holds whether or not the
    // folder was kept.
    EXPECT_EQ(QDir(QFileInfo(target).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());

    QList<qint64> reports;
    // The empty stop token can never ask for a stop. The same request runs again, which also shows
    // that the stopped attempt does not hinder a later one.
    const Tasks::Control following{{}, [&](qint64 done, qint64) { reports << done; }};
    const auto prepared = preparedAttachment(request, following);
    ASSERT_TRUE(prepared && prepared->filePath) << (prepared ? prepared->error.toStdString() : "stopped");
    EXPECT_EQ(*prepared->filePath, target);
    // EXPECT_TRUE instead of EXPECT_EQ, so that a mismatch does not print two arrays of 16 MiB.
    EXPECT_TRUE(read(target) == payload);
    ASSERT_FALSE(reports.isEmpty());
    // Equal neighbours pass; progress may pause but not go back. The bound below is in decoded
    // bytes: a count of the base64 text would reach over 22 million and exceed the 16777216 of the
    // payload.
    EXPECT_TRUE(std::is_sorted(reports.cbegin(), reports.cend()));
    EXPECT_LE(reports.back(), payload.size());
}

TEST(AttachmentExtraction, ACachedFileIsReusedAndAnEmptyOneExtractedAgain)
{
    CacheWorld world;
    write(world.root + u"/m.eml"_qs, twoSameNamedAttachments());
    const Request request{u"a.txt"_qs, 0, 0, world.root, u"m.eml"_qs};
    const auto root = cacheRoot();
    ASSERT_TRUE(root);
    const QString target = targetPath(*root, QFileInfo(world.root + u"/m.eml"_qs).canonicalFilePath(), request);
    const auto prepared = preparedAttachment(request);
    ASSERT_TRUE(prepared && prepared->filePath) << (prepared ? prepared->error.toStdString() : "stopped");
    EXPECT_EQ(*prepared->filePath, target);
    // "kept" differs from the attachment's "first", so the content read afterwards tells whether
    // the cached file was reused or extracted anew.
    write(target, "kept");
    const auto reused = preparedAttachment(request);
    ASSERT_TRUE(reused && reused->filePath) << (reused ? reused->error.toStdString() : "stopped");
    EXPECT_EQ(*reused->filePath, target);
    EXPECT_EQ(read(target), "kept");
    // An empty file must not count as a cache hit, or one left empty would be opened as the
    // attachment from then on.
    write(target, "");
    const auto again = preparedAttachment(request);
    ASSERT_TRUE(again && again->filePath) << (again ? again->error.toStdString() : "stopped");
    EXPECT_EQ(*again->filePath, target);
    EXPECT_EQ(read(target), "first");
}

TEST(AttachmentExtraction, APlantedLinkIsNeverFollowed)
{
    {
        // The cache folder itself a link to somewhere else: refused.
        CacheWorld world;
        const QString elsewhere = world.dir.path() + u"/elsewhere"_qs;
        QDir().mkpath(elsewhere);
        // The parent folder has to exist first, since QFile::link does not create it. The link
        // then takes the very name the attachment cache would use.
        QDir().mkpath(world.cache);
        ASSERT_TRUE(QFile::link(elsewhere, world.cache + u"/TarnwickAttachments"_qs));
        write(world.root + u"/m.eml"_qs, twoSameNamedAttachments());
        EXPECT_FALSE(cacheRoot());
        const auto prepared = preparedAttachment({u"a.txt"_qs, 0, 0, world.root, u"m.eml"_qs});
        // A refusal is a finished result with an error, not a stop: the outer value is there, only
        // filePath is missing.
        ASSERT_TRUE(prepared);
        EXPECT_FALSE(prepared->filePath);
        EXPECT_FALSE(prepared->error.isEmpty());
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
    }
    {
        // A link planted where the file goes: replaced, its target untouched.
        CacheWorld world;
        write(world.root + u"/m.eml"_qs, twoSameNamedAttachments());
        const Request request{u"a.txt"_qs, 0, 0, world.root, u"m.eml"_qs};
        const QString victim = world.dir.path() + u"/victim.txt"_qs;
        write(victim, "precious");
        const QString target =
            targetPath(*cacheRoot(), QFileInfo(world.root + u"/m.eml"_qs).canonicalFilePath(), request);
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(QFile::link(victim, target));
        const auto prepared = preparedAttachment(request);
        ASSERT_TRUE(prepared && prepared->filePath);
        // The three checks belong together: the victim keeps its bytes, the entry is no longer a
        // link, and the extracted bytes are in the new file. Writing through the link would fail
        // the first two.
        EXPECT_EQ(read(victim), "precious");
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(read(target), "first");
    }
}

TEST(AttachmentExtraction, AMessageOutsideItsRootOrGoneGivesTheMissingText)
{
    CacheWorld world;
    write(world.dir.path() + u"/outside.eml"_qs, twoSameNamedAttachments());
    QDir().mkpath(world.root);
    // The first path names a message that exists and is readable, so only the check against the
    // root can turn it down. The root folder was created above for the same reason: a missing root
    // would make each case fail without testing its path.
    for (const QString& relative : {u"../outside.eml"_qs, u"/etc/passwd"_qs, u"gone.eml"_qs}) {
        SCOPED_TRACE(relative.toStdString());
        const auto prepared = preparedAttachment({u"a.txt"_qs, 0, 0, world.root, relative});
        ASSERT_TRUE(prepared);
        EXPECT_FALSE(prepared->filePath);
        EXPECT_EQ(prepared->error, description(ExtractionError::missing));
    }
    // Here the message is found and only the attachment is not, which gives a different text that
    // ends with the requested name.
    write(world.root + u"/m.eml"_qs, twoSameNamedAttachments());
    const auto absent = preparedAttachment({u"nope.pdf"_qs, 0, 0, world.root, u"m.eml"_qs});
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->error, u"没有在归档邮件中找到 nope.pdf"_qs);
}

TEST(AttachmentExtraction, DayOldFilesAreClearedAtStart)
{
    CacheWorld world;
    const QString root = *cacheRoot();
    write(root + u"/1/0/old.pdf"_qs, "old");
    write(root + u"/2/0/new.pdf"_qs, "new");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct utimbuf times {};
    // Two days back is clearly past the one-day limit. Only access and modification time can be
    // set this way; the change time becomes the present, so a clean-up going by that would keep
    // the file.
    times.actime = times.modtime = now.addDays(-2).toSecsSinceEpoch();
    ASSERT_EQ(::utime(QFile::encodeName(root + u"/1/0/old.pdf"_qs).constData(), &times), 0);
    // The result counts files, not folders: removing old.pdf also removes the emptied folders 1/0
    // and 1, yet gives 1.
    EXPECT_EQ(clearStaleFiles(now), 1);
    EXPECT_FALSE(QFileInfo::exists(root + u"/1"_qs));
    EXPECT_TRUE(QFileInfo::exists(root + u"/2/0/new.pdf"_qs));
}

namespace {

// Reports the same status for any path until the test changes next. requestDownload accepts and
// counts the request but leaves next alone, so a download never completes and a wait for it has to
// run out.
class FakeCloud final : public Platform::CloudFiles {
public:
    Status next = Status::notDownloaded;
    int requests = 0;
    Status status(const QString&) override { return next; }
    bool requestDownload(const QString&) override
    {
        ++requests;
        return true;
    }
};

} // namespace

TEST(CloudFiles, WaitsForACloudCopyAndTellsAVanishedFileFromAPlaceholder)
{
    using Platform::CloudFile::Outcome;
    QTemporaryDir dir;
    const QString file = dir.path() + u"/m.eml"_qs;
    // A one-millisecond pause and a small limit let the waits that cannot succeed end almost at
    // once.
    const Platform::CloudFile::Poll quick{std::chrono::milliseconds(1), 3};
    // With neither the file nor its placeholder on disk the file is gone. The placeholder written
    // next changes the answer to unavailable: the file exists, but its content is not here.
    EXPECT_EQ(Platform::CloudFile::ensureLocal(file, true, {}, quick), Outcome::missing);
    write(Platform::CloudFile::placeholderPath(file), "");
    EXPECT_EQ(Platform::CloudFile::placeholderPath(file), dir.path() + u"/.m.eml.icloud"_qs);
    EXPECT_EQ(Platform::CloudFile::ensureLocal(file, true, {}, quick), Outcome::unavailable);

    // The placeholder is still there; a real file beside it takes precedence.
    write(file, "x");
    EXPECT_EQ(Platform::CloudFile::ensureLocal(file, true, {}, quick), Outcome::available);

    auto cloud = std::make_unique<FakeCloud>();
    // Ownership moves to Platform in the next line, so this pointer is good only until the fake is
    // replaced at the end of the test.
    FakeCloud* fake = cloud.get();
    Platform::setCloudFiles(std::move(cloud));
    fake->next = Platform::CloudFiles::Status::downloaded;
    // The opener takes a downloaded copy; the extractor waits for the current one.
    EXPECT_EQ(Platform::CloudFile::ensureLocal(file, true, {}, quick), Outcome::available);
    // With false, a copy that is merely downloaded is not enough. The fake never reports anything
    // newer, so the wait runs out. The count below shows that repeated polling asks for the
    // download once, and that the call before this one did not ask.
    EXPECT_EQ(Platform::CloudFile::ensureLocal(file, false, {}, quick), Outcome::unavailable);
    EXPECT_EQ(fake->requests, 1);
    std::stop_source stop;
    // The stop is requested before the call, so the result must be stopped and not the unavailable
    // that the same arguments gave above.
    stop.request_stop();
    EXPECT_EQ(Platform::CloudFile::ensureLocal(file, false, Tasks::Control{stop.get_token()}, quick), Outcome::stopped);
    // Takes the fake out so that later tests do not meet it. The checks since it was installed are
    // EXPECTs, which do not return early, so this line is reached even when one fails.
    Platform::setCloudFiles(nullptr);
}

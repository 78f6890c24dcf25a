/*
 * Checks how copies of one mail become one record, and what is then counted and dated.
 * ScanRunStore derives a key for each record, from its Message-ID or else from its content, and
 * records with equal keys are merged. deduplicatedRecords takes a whole list at once;
 * mergeDeduplicatedRecords takes it in batches and needs the same positions and merged list handed
 * back each time. The tests hold the two against each other. Small builders make records that
 * differ only in what a case is about.
 */
#include "tests/state/StateTestSupport.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

using StateTests::utc;

namespace {

// Sender and recipients are the same throughout, so without a Message-ID two records share a key
// exactly when their subject and date agree.
MailMessageRecord plain(const QString& id, const QString& subject, std::optional<QDateTime> date = std::nullopt)
{
    MailMessageRecord r;
    r.id = id;
    r.fileURL = id;
    r.subject = subject;
    r.sender = QStringLiteral("Anna");
    r.recipients = QStringLiteral("Ben");
    r.date = date;
    return r;
}

MailMessageRecord withID(MailMessageRecord r, const QString& messageID)
{
    r.messageIdentifier = messageID;
    return r;
}

// A size without a value makes an attachment of unknown size, which still counts as an attachment.
MailMessageRecord withAttachments(MailMessageRecord r, QList<std::optional<qint64>> sizes)
{
    for (const auto& size : sizes) {
        MailAttachmentRecord a;
        a.fileName = QStringLiteral("a.pdf");
        a.estimatedSize = size;
        r.attachments.append(a);
    }
    return r;
}

} // namespace

TEST(StateDedup, DuplicateKeyOfContent)
{
    MailMessageRecord r = plain("/m/1.emlx", "  Invoice March ");
    // 900700 ms becomes 900 in the key: the date counts in whole seconds. The texts are put in
    // lower case, and the subject is trimmed.
    r.date = QDateTime::fromMSecsSinceEpoch(900700, Qt::UTC);
    EXPECT_EQ(ScanRunStore::duplicateKey(r), "invoice march|anna|ben|900");
    // Only an empty Message-ID falls back to the content. One made of blanks is used as it stands,
    // and the case of a Message-ID is kept.
    EXPECT_EQ(ScanRunStore::duplicateKey(withID(r, "  ")), "message-id|  ");
    EXPECT_EQ(ScanRunStore::duplicateKey(withID(r, "")), "invoice march|anna|ben|900");
    EXPECT_EQ(ScanRunStore::duplicateKey(withID(r, "<A@x>")), "message-id|<A@x>");
}

// In each group of copies the one with more attachments wins, then the one with the larger total
// size, then the one seen first. So three attachments of 1 byte beat two of 900, and an unknown
// size, taken as 0, loses to 1. The winner takes the place of the group's first copy. The dates
// 5100 and 5500 ms fall into the same second, which makes those two records copies.
TEST(StateDedup, MergeExamples)
{
    struct Case {
        const char* name;
        QList<MailMessageRecord> input;
        QStringList ids;
        QList<QStringList> files; // allMessageFileURLs of each result
    };
    const QDateTime d = utc(2024, 5, 1);
    const QList<Case> cases = {
        {"same Message-ID, other subject: one message at the first position",
         {withID(plain("/m/1.emlx", "A", d), "<x@y>"), plain("/m/2.emlx", "other", d), withID(plain("/m/3.emlx", "B", d), "<x@y>")},
         {"/m/1.emlx", "/m/2.emlx"},
         {{"/m/1.emlx", "/m/3.emlx"}, {"/m/2.emlx"}}},
        {"Message-IDs that differ in case are two messages",
         {withID(plain("/m/1.emlx", "A"), "<x@y>"), withID(plain("/m/2.emlx", "A"), "<X@y>")},
         {"/m/1.emlx", "/m/2.emlx"},
         {{"/m/1.emlx"}, {"/m/2.emlx"}}},
        {"subjects differing in blanks and case, same second",
         {plain("/m/1.emlx", " Hello ", QDateTime::fromMSecsSinceEpoch(5100, Qt::UTC)),
          plain("/m/2.emlx", "hello", QDateTime::fromMSecsSinceEpoch(5500, Qt::UTC))},
         {"/m/1.emlx"},
         {{"/m/1.emlx", "/m/2.emlx"}}},
        {"no Message-ID and no date: one message",
         {plain("/m/1.emlx", "A"), plain("/m/2.emlx", "A")},
         {"/m/1.emlx"},
         {{"/m/1.emlx", "/m/2.emlx"}}},
        {"more attachments win whatever the sizes",
         {withAttachments(withID(plain("/m/1.emlx", "A"), "<x>"), {900, 900}),
          withAttachments(withID(plain("/m/2.emlx", "A"), "<x>"), {1, 1, 1})},
         {"/m/2.emlx"},
         {{"/m/2.emlx", "/m/1.emlx"}}},
        {"equal counts: an attachment without size counts 0",
         {withAttachments(withID(plain("/m/1.emlx", "A"), "<x>"), {std::nullopt}),
          withAttachments(withID(plain("/m/2.emlx", "A"), "<x>"), {1})},
         {"/m/2.emlx"},
         {{"/m/2.emlx", "/m/1.emlx"}}},
        {"a full tie keeps the copy seen first",
         {withAttachments(withID(plain("/m/1.emlx", "A"), "<x>"), {5}),
          withAttachments(withID(plain("/m/2.emlx", "A"), "<x>"), {5})},
         {"/m/1.emlx"},
         {{"/m/1.emlx", "/m/2.emlx"}}},
        {"related files in numeric path order",
         {withID(plain("/m/10.emlx", "A"), "<x>"), withID(plain("/m/9.emlx", "A"), "<x>")},
         {"/m/10.emlx"},
         {{"/m/10.emlx", "/m/9.emlx"}}},
        {"three copies, the second wins at the first position",
         {withID(plain("/m/1.emlx", "A"), "<x>"), withAttachments(withID(plain("/m/2.emlx", "A"), "<x>"), {1}),
          withID(plain("/m/3.emlx", "A"), "<x>")},
         {"/m/2.emlx"},
         {{"/m/2.emlx", "/m/1.emlx", "/m/3.emlx"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MailMessageRecord> result = ScanRunStore::deduplicatedRecords(c.input);
        EXPECT_EQ(StateTests::ids(result), c.ids);
        // Stops on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(result.size(), c.files.size());
        for (qsizetype i = 0; i < result.size(); ++i)
            EXPECT_EQ(result[i].allMessageFileURLs(), c.files[i]);
        // Merging a merged list again must change nothing, its related files included.
        EXPECT_EQ(ScanRunStore::deduplicatedRecords(result), result);
    }
}

namespace {

// `input` merged in batches as a scan gives them, each record landing at a
// record of its own key.
QList<MailMessageRecord> mergedInBatches(const QList<MailMessageRecord>& input,
                                         ScanRunStore::DuplicatePositions::Hash hash, qsizetype batch)
{
    // The positions refer to places in merged, so the two belong together and both live across all
    // the batches.
    ScanRunStore::DuplicatePositions positions(hash);
    QList<MailMessageRecord> merged;
    for (qsizetype at = 0; at < input.size(); at += batch) {
        std::vector<qsizetype> landed;
        ScanRunStore::mergeDeduplicatedRecords(input.mid(at, batch), positions, merged, landed);
        // One landing place is expected for each record of the batch, also when it joins an
        // earlier one. The last batch may be shorter: 14 records in fives give 5, 5 and 4.
        EXPECT_EQ(qsizetype(landed.size()), std::min<qsizetype>(batch, input.size() - at));
        for (size_t i = 0; i < landed.size() && at + qsizetype(i) < input.size(); ++i)
            EXPECT_EQ(ScanRunStore::duplicateKey(merged.at(landed[i])),
                      ScanRunStore::duplicateKey(input.at(at + qsizetype(i))));
    }
    return merged;
}

} // namespace

// The positions keep hashes of the keys, not the keys: however many keys
// share a hash, a record merges only with records of its own key, in batches
// as the scan gives them.
TEST(StateDedup, KeysThatShareAHashStayApart)
{
    // Twelve records share five Message-IDs, and the last two differ only in the case of their
    // subject, so six keys remain.
    QList<MailMessageRecord> input;
    for (int n = 0; n < 12; ++n)
        input.append(withID(plain(QStringLiteral("/m/%1.emlx").arg(n), "S"), QStringLiteral("<%1>").arg(n % 5)));
    input.append(plain("/m/20.emlx", "no id"));
    input.append(plain("/m/21.emlx", "No ID"));
    const QList<MailMessageRecord> expected = ScanRunStore::deduplicatedRecords(input);
    ASSERT_EQ(expected.size(), 6);
    // The first hash is 0 for every key, the second can only be 0 or 1. Six keys must therefore
    // share hashes, and only a comparison of the keys themselves can tell them apart.
    const ScanRunStore::DuplicatePositions::Hash hashes[]
        = {[](const QString&) { return size_t(0); }, [](const QString& key) { return size_t(key.size() % 2); }};
    for (const auto hash : hashes)
        EXPECT_EQ(mergedInBatches(input, hash, 5), expected);
}

// Many keys merged in small batches, with no room made first: the table of
// positions grows many times, and keys whose hashes differ only in their high
// bits start their search at one place.
TEST(StateDedup, EveryKeyIsFoundAgainAsTheTableGrows)
{
    // Each of the 1000 Message-IDs comes three times, a thousand records apart, so a key is looked
    // up again after the table has grown.
    QList<MailMessageRecord> input;
    for (int n = 0; n < 3000; ++n)
        input.append(withID(plain(QStringLiteral("/m/%1.emlx").arg(n), "S"), QStringLiteral("<%1>").arg(n % 1000)));
    QSet<QString> keys;
    for (const MailMessageRecord& record : std::as_const(input))
        keys.insert(ScanRunStore::duplicateKey(record));
    ASSERT_EQ(keys.size(), 1000);
    // The shift clears the low 40 bits of every hash. It needs a size_t of more than 40 bits.
    const ScanRunStore::DuplicatePositions::Hash hashes[]
        = {nullptr, [](const QString& key) { return size_t(qHash(key, size_t(0))) << 40; }};
    for (const auto hash : hashes) {
        const QList<MailMessageRecord> merged = mergedInBatches(input, hash, 7);
        QSet<QString> mergedKeys;
        for (const MailMessageRecord& record : std::as_const(merged))
            mergedKeys.insert(ScanRunStore::duplicateKey(record));
        // The size shows that no key is held twice, the set that none was lost; neither check
        // would do alone.
        EXPECT_EQ(merged.size(), keys.size());
        EXPECT_EQ(mergedKeys, keys);
        EXPECT_EQ(merged, ScanRunStore::deduplicatedRecords(input));
    }
}

TEST(StateDedup, RelatedFilesOfTheMergedRecord)
{
    const auto result = ScanRunStore::deduplicatedRecords(
        {withID(plain("/m/10.emlx", "A"), "<x>"), withID(plain("/m/9.emlx", "A"), "<x>")});
    ASSERT_EQ(result.size(), 1);
    // The related files include the record's own file and go by number: as plain text, 10 would
    // come before 9.
    EXPECT_EQ(result[0].relatedMessageFileURLs, (QStringList{"/m/9.emlx", "/m/10.emlx"}));
}

// The mailbox name is matched without its outer blanks and its .mbox ending, yet "Junk Folder" is
// an ordinary folder and counts. A repeated Message-ID is left out even in another account,
// whereas the space figures count it once per account.
TEST(StateDedup, CountableMessagesLeaveOutTrashJunkAndRepeatedIDs)
{
    MailMessageRecord junk = plain("/m/1.emlx", "A");
    junk.mailbox = " Junk.mbox ";
    MailMessageRecord chineseJunk = plain("/m/2.emlx", "B");
    chineseJunk.mailbox = "垃圾邮件";
    MailMessageRecord folder = plain("/m/3.emlx", "C");
    folder.mailbox = "Junk Folder";
    MailMessageRecord first = withID(plain("/m/4.emlx", "D"), "<d>");
    first.accountIdentifier = "imap://A";
    MailMessageRecord second = withID(plain("/m/5.emlx", "D"), "<d>");
    second.accountIdentifier = "imap://B";
    EXPECT_EQ(StateTests::ids(ScanRunStore::countableMessages({junk, chineseJunk, folder, first, second})),
              (QStringList {"/m/3.emlx", "/m/4.emlx"}));
}

TEST(StateDedup, MessageYearsInTheLocalZone)
{
    // 23:30 UTC on 31 December 2023 is 07:30 on 1 January 2024 in this zone, so the local year
    // differs from the UTC one. A message without a date gets no entry.
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    const auto years = ScanRunStore::computeMessageYears(
        {plain("/m/1.emlx", "A", QDateTime(QDate(2023, 12, 31), QTime(23, 30), Qt::UTC)), plain("/m/2.emlx", "B")});
    EXPECT_EQ(years.value("/m/1.emlx"), 2024);
    EXPECT_FALSE(years.contains("/m/2.emlx"));
    EXPECT_TRUE(ScanRunStore::computeMessageYears({}).isEmpty());
}

// Each copy keeps the index row its file was written for through the merge,
// whichever record wins and however many are merged: the archive reads a
// variant's row from there.
TEST(StateDedup, EachFileKeepsItsOwnRowThroughTheMerge)
{
    // Only the number and the size vary, so a row that ends up at the wrong file shows in the
    // comparison.
    const auto row = [](qint64 number, qint64 size) {
        return MailIndexIdentity {QStringLiteral("store"), number, QStringLiteral("anna@x"),
                                  QStringLiteral("A"),     900,    size};
    };
    // The number of attachments decides which copy wins, since the Message-ID is the same for all.
    const auto numbered = [&](const QString& file, qint64 number, qint64 size, int attachments) {
        MailMessageRecord r = withID(plain(file, "A"), "<x@y>");
        r.indexIdentity = row(number, size);
        QList<std::optional<qint64>> sizes(attachments, std::optional<qint64>(10));
        return withAttachments(r, sizes);
    };
    MailMessageRecord walked = withID(plain("/m/4.emlx", "A"), "<x@y>"); // a folder walk's: no row
    struct Case {
        const char* name;
        QList<MailMessageRecord> input;
        QString winner;
    };
    const QList<Case> cases = {
        {"the first one wins", {numbered("/m/1.emlx", 1, 100, 1), numbered("/m/2.emlx", 2, 200, 0)}, "/m/1.emlx"},
        {"a later one wins",
         {numbered("/m/1.emlx", 1, 100, 0), numbered("/m/2.emlx", 2, 200, 1), numbered("/m/3.emlx", 3, 300, 0), walked},
         "/m/2.emlx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MailMessageRecord> merged = ScanRunStore::deduplicatedRecords(c.input);
        ASSERT_EQ(merged.size(), 1);
        const MailMessageRecord& one = merged.front();
        EXPECT_EQ(one.fileURL, c.winner);
        // Every input file is looked up in the one merged record, the winner's as well as the
        // others'. For the walked file the answer must be the same empty identity it came with.
        for (const MailMessageRecord& input : c.input) {
            SCOPED_TRACE(input.fileURL.toStdString());
            EXPECT_EQ(one.indexIdentityOfFile(input.fileURL), input.indexIdentity);
        }
        // The winner's own row is the record's identity itself and must not be listed among its
        // copies too.
        EXPECT_FALSE(one.indexIdentity.copies().contains(one.fileURL));
    }
}

// The reading side of the library over the stores it shows: a selected message
// shows its body with the quoted history folded and its attachment tiles; a
// message without a text shows it once the texts were prepared; the text view
// keeps the reader's place on updates that change nothing; the confirmations
// act through the library store.
#include "archive/MailEmailArchiverIndex.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"
#include "state/presence/OriginalPresence.h"
#include "support/PresenceFakes.h"
#include "state/presence/PresenceStore.h"
#include "mainwindow/PageStores.h"
#include "support/HungFolder.h"
#include "support/HungVolumes.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryReading.h"
#include "state/library/SearchHighlight.h"
#include "ui/kit/Components.h"
#include "ui/library/ArchiveLibraryView.h"
#include "ui/library/ArchivedBodyPreview.h"
#include "ui/library/AttachmentListFooter.h"
#include "ui/library/HighlightedPlainText.h"
#include "ui/library/LibraryConfirmations.h"
#include "ui/library/LibraryDetailHeader.h"
#include "ui/library/LibraryReadingPane.h"
#include "ui/kit/AlertSheet.h"
#include "support/FixtureKit.h"
#include "support/JobWaits.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QByteArray messageWithQuoteAndPicture
    = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: plan\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      "Here is the plan.\r\n\r\nOn Mon, 1 Jan 2024, Bob wrote:\r\n> the old plan\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=\"dot.png\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==\r\n"
      "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"big.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n";

ArchivedEmailRecord archivedRecord(const QString& id, const QString& relative)
{
    ArchivedEmailRecord r;
    r.id = id;
    r.subject = QStringLiteral("plan");
    r.sender = QStringLiteral("Ann <ann@example.com>");
    r.recipients = QStringLiteral("me@example.com");
    r.date = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    r.mailbox = QStringLiteral("INBOX");
    r.sizeBytes = 10;
    r.attachmentNames = {QStringLiteral("dot.png"), QStringLiteral("big.pdf"), QStringLiteral("fwd.eml")};
    r.emlRelativePath = relative;
    r.archivedAt = QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC);
    r.sourceCopyCount = 1;
    r.sourceCopiesIdentical = true;
    return r;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The stores of the reading side, their library loaded from one archive
// location holding one message.
struct LibraryWorld {
    QTemporaryDir archive;
    QString root = archive.path() + QStringLiteral("/Archive");
    ArchivedEmailRecord record = archivedRecord(QStringLiteral("mid:plan@x"), QStringLiteral("2024/ann/plan.eml"));
    std::unique_ptr<PageTests::PageStores> stores;

    QByteArray message;

    explicit LibraryWorld(bool writeMessage = true, std::optional<QString> messageID = std::nullopt,
                          QByteArray messageBytes = messageWithQuoteAndPicture)
        : message(std::move(messageBytes))
    {
        record.messageIdentifier = std::move(messageID);
        Platform::setUserCacheOverride(archive.path() + QStringLiteral("/cache"));
        QDir().mkpath(root);
        EmailArchiveIndex index;
        index.createdAt = index.updatedAt = record.archivedAt;
        index.records = {record};
        MailEmailArchiver::saveIndex(index, root);
        if (writeMessage)
            writeMessageFile();
        stores = std::make_unique<PageTests::PageStores>();
        stores->preferences.setValue(QLatin1String(PreferenceKeys::transferDestination), root);
        stores->destinations.restoreTransferDestination();
        // The locations a load found are listed by the destinations store,
        // with their connection, and handed back to the library: the pane asks
        // the one whether a message's folder is still there, the library
        // prepares the texts of the other's locations.
        DestinationsStore* destinations = &stores->destinations;
        LibraryStore* library = &stores->library;
        QObject::connect(
            library, &LibraryStore::locationsLoaded, destinations,
            [destinations](const QList<ArchiveLocation>& found) { destinations->setArchiveLocations(found); });
        QObject::connect(destinations, &DestinationsStore::archiveLocationsChanged, library,
                         [library, destinations] { library->setArchiveLocations(destinations->archiveLocations()); });
        stores->library.setTransferDestination(root);
        stores->operations.loadEmailArchiveIndex(true);
        EXPECT_TRUE(StateTests::settleUntil([this] { return !stores->library.archivedEntries().isEmpty(); }));
    }
    ~LibraryWorld()
    {
        stores.reset();
        Platform::setUserCacheOverride({});
    }
    void writeMessageFile() { writeFile(root + u'/' + record.emlRelativePath, message); }
    ArchivedEntry entry() const { return stores->library.archivedEntries().first(); }
};

// The library page over those stores with the reading side in it, shown.
struct ReadingPage {
    ArchiveLibraryView page;
    ArchivedBodyPreview* preview;

    PageTests::PageStores& stores;

    ReadingPage(PageTests::PageStores& stores, bool showsAlerts)
        : page(stores.library, stores.destinations, stores.operations, stores.preferences)
        , stores(stores)
    {
        page.setShowsAlerts(showsAlerts);
        preview = LibraryReadingPane::attach(page, stores.library, stores.destinations, stores.presence);
        page.resize(1100, 700);
        page.show();
    }
    bool showsText() const
    {
        return StateTests::settleUntil([this] { return preview->shown() == ArchivedBodyPreview::Shown::text; });
    }
    // The notice once it stands in the detail pane and, when `settled`, the
    // stores' looks at the folders have ended (nullptr when it never does).
    QWidget* noticeShown(bool settled = true)
    {
        QWidget* notice = nullptr;
        StateTests::settleUntil([&] {
            if (settled && stores.runningJobCount() > 0)
                return false;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            notice = page.findChild<QWidget*>(QStringLiteral("missingLocationNotice"));
            return notice && notice->isVisible();
        });
        return notice && notice->isVisible() ? notice : nullptr;
    }
};

QString noticeTitle(QWidget* notice)
{
    auto* text = notice->findChild<EmptyState*>(QStringLiteral("missingLocationNoticeText"));
    return text ? text->titleLabel()->text() : QString();
}

} // namespace

TEST(ArchivedBodyPreview, ASelectedMessageShowsItsBodyWithQuotesFoldedAndItsAttachmentTiles)
{
    LibraryWorld world;
    ArchivedBodyPreview preview(world.stores->library, world.stores->destinations);
    preview.resize(700, 500);
    preview.show();
    preview.setEntry(world.entry());
    ASSERT_TRUE(StateTests::settleUntil([&] { return preview.shown() == ArchivedBodyPreview::Shown::text; }));
    const QString shown = preview.textView()->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Here is the plan."))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("the old plan")));
    // Drawn again for a change elsewhere in the window: the text is not cut again.
    const int builds = preview.segmentBuilds();
    emit world.stores->destinations.archiveLocationsChanged();
    EXPECT_EQ(preview.segmentBuilds(), builds);
    auto* toggle = preview.findChild<QPushButton*>(QStringLiteral("quoteToggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(preview.textView()->toPlainText().contains(QStringLiteral("the old plan")));
    EXPECT_EQ(preview.segmentBuilds(), builds + 1);

    // The ".eml" attachment is not shown; the picture is extracted for its
    // thumbnail, the document only when it is opened.
    const auto& tiles = preview.attachmentFooter()->tiles();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_TRUE(preview.attachmentFooter()->isVisible());
    ASSERT_TRUE(
        StateTests::settleUntil([&] { return tiles.at(0)->state() == ArchivedAttachmentTile::LoadState::ready; }));
    EXPECT_TRUE(tiles.at(0)->hasThumbnail());
    EXPECT_FALSE(tiles.at(1)->preparedFile());
    EXPECT_EQ(tiles.at(1)->statusText(), QStringLiteral("双击打开"));

    auto recording = std::make_unique<Platform::RecordingWorkspace>();
    Platform::RecordingWorkspace* workspace = recording.get();
    Platform::setWorkspace(std::move(recording));
    QTest::mouseDClick(tiles.at(1), Qt::LeftButton);
    ASSERT_TRUE(StateTests::settleUntil([&] { return !workspace->opened.isEmpty(); }));
    EXPECT_TRUE(workspace->opened.first().endsWith(QStringLiteral("/big.pdf")));
    Platform::setWorkspace(nullptr);
}

// The desktop has no program for the attachment: the tile says so in red,
// with where the file is, and a second try goes to the desktop again.
TEST(ArchivedBodyPreview, AnAttachmentNoProgramOpensSaysSoWithWhereItsFileIs)
{
    LibraryWorld world;
    ArchivedBodyPreview preview(world.stores->library, world.stores->destinations);
    preview.resize(700, 500);
    preview.show();
    preview.setEntry(world.entry());
    ASSERT_TRUE(StateTests::settleUntil([&] { return preview.attachmentFooter()->tiles().size() == 2; }));
    ArchivedAttachmentTile* tile = preview.attachmentFooter()->tiles().at(1);

    auto recording = std::make_unique<Platform::RecordingWorkspace>();
    Platform::RecordingWorkspace* workspace = recording.get();
    workspace->answer = false;
    Platform::setWorkspace(std::move(recording));
    QTest::mouseDClick(tile, Qt::LeftButton);
    ASSERT_TRUE(StateTests::settleUntil([&] { return tile->state() == ArchivedAttachmentTile::LoadState::failed; }));
    ASSERT_EQ(workspace->opened.size(), 1);
    EXPECT_EQ(tile->statusText(),
              QStringLiteral("这台电脑上没有可以打开「big.pdf」的程序。文件在：") + workspace->opened.first());
    ASSERT_TRUE(tile->preparedFile());

    workspace->answer = true;
    QTest::mouseDClick(tile, Qt::LeftButton);
    ASSERT_TRUE(StateTests::settleUntil([&] { return tile->state() == ArchivedAttachmentTile::LoadState::ready; }));
    EXPECT_EQ(workspace->opened.size(), 2);
    Platform::setWorkspace(nullptr);
}

TEST(ArchivedBodyPreview, AMessageWithoutTextShowsItOnceTheTextsWerePrepared)
{
    LibraryWorld world(false);
    ArchivedBodyPreview preview(world.stores->library, world.stores->destinations);
    preview.resize(700, 500);
    preview.show();
    preview.setEntry(world.entry());
    ASSERT_TRUE(StateTests::settleUntil([&] { return preview.shown() == ArchivedBodyPreview::Shown::unavailable; }));

    // The file arrives (a drive synced it); the user asks for the texts.
    world.writeMessageFile();
    auto* prepare = preview.findChild<QPushButton*>(QStringLiteral("prepareBodyPreviewButton"));
    ASSERT_NE(prepare, nullptr);
    QTest::mouseClick(prepare, Qt::LeftButton);
    ASSERT_TRUE(StateTests::settleUntil([&] { return preview.shown() == ArchivedBodyPreview::Shown::text; }));
    EXPECT_TRUE(preview.textView()->toPlainText().startsWith(QStringLiteral("Here is the plan.")));
}

TEST(ArchivedBodyPreview, ALongQuotedHistoryIsCutOffTheGuiThreadAndAnAnswerForAnEarlierTextIsDropped)
{
    QByteArray message = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: plan\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                         "Here is the plan.\r\n\r\nOn Mon, 1 Jan 2024, Bob wrote:\r\n";
    for (int line = 0; line < 4000; ++line)
        message += "> the old plan, line " + QByteArray::number(line) + "\r\n";
    LibraryWorld world(true, std::nullopt, message);
    ArchivedBodyPreview preview(world.stores->library, world.stores->destinations);
    preview.resize(700, 500);
    preview.show();
    preview.setEntry(world.entry());
    ASSERT_TRUE(StateTests::settleUntil([&] { return preview.shown() == ArchivedBodyPreview::Shown::text; }));
    EXPECT_FALSE(preview.isCuttingSegments()) << "folded, the history is not cut";
    EXPECT_FALSE(preview.textView()->toPlainText().contains(QStringLiteral("the old plan")));

    // Unfolded, it is cut on the pool; the folded text stays until the cut comes.
    preview.toggleQuoted();
    EXPECT_TRUE(preview.isCuttingSegments());
    EXPECT_FALSE(preview.textView()->toPlainText().contains(QStringLiteral("the old plan")));
    ASSERT_TRUE(
        StateTests::settleUntil([&] { return !preview.isCuttingSegments() && !preview.textView()->isFilling(); }));
    EXPECT_TRUE(preview.textView()->toPlainText().contains(QStringLiteral("the old plan, line 3999")));

    // Folded and unfolded again, then the message is left before the cut comes:
    // its answer is for a text no longer shown.
    preview.toggleQuoted();
    preview.toggleQuoted();
    EXPECT_TRUE(preview.isCuttingSegments());
    const int builds = preview.segmentBuilds();
    preview.setEntry(std::nullopt);
    ASSERT_TRUE(StateTests::settleUntil([&] { return preview.reading().runningJobCount() == 0; }));
    EXPECT_EQ(preview.segmentBuilds(), builds);
    EXPECT_FALSE(preview.isCuttingSegments());
}

// A reply written line by line between the lines it quotes is short, but
// every quote and every answer is a passage of its own: it is cut off the GUI
// thread folded, unfolded and while searching.
TEST(ArchivedBodyPreview, AReplyAnsweredBetweenManyQuotesIsCutOffTheGuiThread)
{
    QByteArray message = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: plan\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n\r\nOn Mon, 1 Jan 2024, Bob wrote:\r\n";
    const int answered = int(ArchivedBodyPreview::segmentsOnPoolPassages);
    for (int line = 0; line < answered; ++line)
        message += "> step " + QByteArray::number(line) + "?\r\nDone " + QByteArray::number(line) + ".\r\n";
    LibraryWorld world(true, std::nullopt, message);
    ArchivedBodyPreview preview(world.stores->library, world.stores->destinations);
    preview.resize(700, 500);
    preview.show();
    preview.setEntry(world.entry());
    const auto settled = [&] {
        return StateTests::settleUntil([&] {
            return preview.shown() == ArchivedBodyPreview::Shown::text && !preview.isCuttingSegments()
                && !preview.textView()->isFilling();
        });
    };
    ASSERT_TRUE(settled());
    const QString folded = preview.textView()->toPlainText();
    EXPECT_TRUE(folded.contains(QStringLiteral("Done %1.").arg(answered - 1)));
    EXPECT_FALSE(folded.contains(QStringLiteral("step 0?")));

    preview.setQuery(QStringLiteral("step"));
    EXPECT_TRUE(preview.isCuttingSegments()) << "searching";
    ASSERT_TRUE(settled());
    EXPECT_TRUE(preview.textView()->toPlainText().contains(QStringLiteral("step %1?").arg(answered - 1)));
    preview.setQuery(QString());
    EXPECT_TRUE(preview.isCuttingSegments()) << "folded";
    ASSERT_TRUE(settled());
    EXPECT_EQ(preview.textView()->toPlainText(), folded);
    preview.toggleQuoted();
    EXPECT_TRUE(preview.isCuttingSegments()) << "unfolded";
    ASSERT_TRUE(settled());
}

TEST(HighlightedPlainText, KeepsTheReadersPlaceWhenNothingChanged)
{
    using Segment = HighlightedPlainText::Segment;
    using Style = HighlightedPlainText::SegmentStyle;
    HighlightedPlainText view;
    view.resize(400, 200);
    view.show();
    QString longText;
    for (int i = 0; i < 300; ++i)
        longText += QStringLiteral("第 %1 行 Report line\n").arg(i);
    const QList<Segment> segments {{longText, Style::body}, {QStringLiteral("\n\nquoted REPORT"), Style::quoted}};
    view.setContent(segments, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isFilling(); }, Fixtures::jobsAnswerWithinMs));
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    const int place = view.verticalScrollBar()->value();
    view.setContent(segments, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isFilling(); }, Fixtures::jobsAnswerWithinMs));
    EXPECT_EQ(view.textReplacements(), 1);
    EXPECT_EQ(view.verticalScrollBar()->value(), place);

    // A query marks every hit without regard to case, across segments.
    view.setContent(segments, QStringLiteral("report"));
    EXPECT_EQ(view.textReplacements(), 1);
    EXPECT_EQ(view.hitCount(), 301);
    view.setContent(segments, QStringLiteral("nothing"));
    EXPECT_EQ(view.hitCount(), 0);
}

TEST(HighlightedPlainText, ALongTextShowsItsBeginningAtOnceAndIsFilledInOnLaterTurns)
{
    using Segment = HighlightedPlainText::Segment;
    using Style = HighlightedPlainText::SegmentStyle;
    HighlightedPlainText view;
    view.resize(400, 300);
    view.show();
    QString own;
    QString quoted;
    for (int i = 0; i < 4000; ++i) {
        own += QStringLiteral("第 %1 行 Report line\n").arg(i);
        quoted += QStringLiteral("> 引用 %1 older report\n").arg(i);
    }
    const QList<Segment> segments {{own + QStringLiteral("the end of"), Style::body},
                                   {QStringLiteral(" my own text\n"), Style::signature},
                                   {quoted, Style::quoted},
                                   {QStringLiteral("Bye 😀"), Style::body}};
    QString whole;
    for (const Segment& segment : segments)
        whole += segment.text;
    ASSERT_GT(whole.size(), 4 * HighlightedPlainText::firstPieceLength);

    view.setContent(segments, QStringLiteral("report"));
    const QString first = view.toPlainText();
    EXPECT_TRUE(view.isFilling());
    EXPECT_LE(first.size(), HighlightedPlainText::firstPieceLength);
    EXPECT_TRUE(first.startsWith(QStringLiteral("第 0 行 Report line\n")));
    EXPECT_TRUE(whole.startsWith(first));
    EXPECT_EQ(view.hitCount(), 0) << "hits are marked once the text is whole";

    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isFilling(); }, Fixtures::jobsAnswerWithinMs));
    EXPECT_EQ(view.toPlainText(), whole);
    EXPECT_EQ(view.textReplacements(), 1);
    EXPECT_EQ(view.hitCount(), 8000);
    // The scroll bar, told of the growth only now and then, spans the whole text.
    const qreal height = view.document()->documentLayout()->documentSize().height();
    EXPECT_NEAR(view.verticalScrollBar()->maximum(), height - view.viewport()->height(), 2);
    // Every line keeps the indent of its segment, whichever piece brought it.
    int line = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (const QString& text : block.text().split(QChar::LineSeparator)) {
            const bool inQuote = line > 4000 && line <= 8000;
            ASSERT_EQ(block.blockFormat().leftMargin(), inQuote ? 14 : 0) << line << ": " << text.toStdString();
            ++line;
        }
    }
    EXPECT_EQ(line, 8002);

    // Another text while one is being filled in takes its place whole.
    QList<Segment> longer = segments;
    longer.append({own, Style::body});
    view.setContent(longer, QString());
    EXPECT_TRUE(view.isFilling());
    view.setContent({{QStringLiteral("Another text"), Style::body}}, QString());
    EXPECT_FALSE(view.isFilling());
    EXPECT_EQ(view.retiredDocuments(), 2);
    // The replaced texts are taken apart on later turns, and nothing of them
    // reaches the one shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.retiredDocuments() == 0; }, Fixtures::jobsAnswerWithinMs));
    QTest::qWait(50);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("Another text"));
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}

// A body of tens of thousands of lines is filled in over many turns of the
// window's thread, each giving way to input and paints, never in one.
TEST(HighlightedPlainText, ABodyOfManyLinesIsFilledInOverManyTurns)
{
    QStringList lines;
    for (int i = 0; i < 40000; ++i)
        lines << QString::number(i);
    const QString body = lines.join(u'\n');
    HighlightedPlainText view;
    view.resize(400, 300);
    view.show();
    auto* turnTimer = view.findChild<QTimer*>(QStringLiteral("fillTurns"));
    ASSERT_NE(turnTimer, nullptr);
    int turns = 0;
    QObject::connect(turnTimer, &QTimer::timeout, &view, [&] { ++turns; });
    view.setContent({{body, HighlightedPlainText::SegmentStyle::body}}, QString());
    ASSERT_TRUE(view.isFilling());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isFilling(); }, Fixtures::jobsAnswerWithinMs));
    EXPECT_EQ(view.text(), body);
    EXPECT_GT(turns, 1);
}

// What each piece of a long text lays out, counted rather than timed, for
// every shape a body may have: the layout redoes a paragraph whole whenever
// anything is added to it, and each line costs it as much again as a few
// dozen characters. No piece adds to a paragraph an earlier piece brought, no
// paragraph is long, and a piece holds a few milliseconds of work; the reader
// still reads, copies and finds the text as it is.
TEST(HighlightedPlainText, EveryPieceLaysOutABoundedShareWhateverTheTextsShape)
{
    using Segment = HighlightedPlainText::Segment;
    using Style = HighlightedPlainText::SegmentStyle;
    // An empty line costs the layout what about forty characters do.
    constexpr qsizetype lineCost = 40;
    // What one piece and one paragraph may hold, at that cost.
    constexpr qsizetype pieceBound = 4096 + 64;
    constexpr qsizetype paragraphBound = 4096 + 64;
    const auto repeated = [](const QString& unit, int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += unit;
        return text;
    };
    QList<Segment> between;
    for (int i = 0; i < 3000; ++i) {
        between.append({QStringLiteral("> q%1\n").arg(i), Style::quoted});
        between.append({QStringLiteral("a%1\n").arg(i), Style::body});
    }
    struct Case {
        const char* name;
        QList<Segment> segments;
        QString query;
        // Where the view must cut a line: none, or only after a space.
        enum class Cuts { none, afterSpaces, anywhere } cuts;
    };
    const Case cases[] = {
        {"lines answered between their quotes", between, QStringLiteral("Q29"), Case::Cuts::none},
        {"short lines", {{repeated(QStringLiteral("a\n"), 20000), Style::body}}, QStringLiteral("A"), Case::Cuts::none},
        {"empty lines", {{repeated(QStringLiteral("\n"), 20000), Style::quoted}}, QString(), Case::Cuts::none},
        {"one long line of words",
         {{repeated(QStringLiteral("word and "), 8000), Style::body}},
         QStringLiteral("and word"),
         Case::Cuts::afterSpaces},
        {"one long line of Chinese",
         {{repeated(QStringLiteral("这是没有空格的中文"), 8000), Style::body}},
         QStringLiteral("文这"),
         Case::Cuts::anywhere},
        {"one long word",
         {{repeated(QStringLiteral("QUJD"), 10000), Style::body}},
         QStringLiteral("dq"),
         Case::Cuts::anywhere},
        {"one long line of emoji",
         {{repeated(QStringLiteral("😀"), 10000), Style::body}},
         QStringLiteral("😀"),
         Case::Cuts::anywhere},
        {"a long line going on in other segments",
         {{QStringLiteral("Hi,\n") + repeated(QStringLiteral("word "), 3000), Style::body},
          {repeated(QStringLiteral("more "), 3000), Style::signature},
          {QStringLiteral("\n") + repeated(QStringLiteral("> q\n"), 1000), Style::quoted}},
         QStringLiteral("word more"),
         Case::Cuts::afterSpaces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString whole;
        for (const Segment& segment : c.segments)
            whole += segment.text;
        HighlightedPlainText view;
        view.resize(400, 300);
        view.show();
        view.setContent(c.segments, c.query);
        ASSERT_TRUE(view.isFilling());
        QTextDocument* doc = view.document();
        // The first piece, put into the document before it is shown, is
        // held to the same bound.
        const QString first = doc->toRawText();
        const qsizetype firstLines = first.count(QChar::LineSeparator) + first.count(QChar::ParagraphSeparator);
        EXPECT_LE(first.size() + firstLines * lineCost, pieceBound) << "first piece, " << firstLines << " lines";
        // The pieces after the first, each one change of the shown document.
        int pieces = 0;
        QObject::connect(doc, &QTextDocument::contentsChange, &view, [&](int from, int removed, int added) {
            ++pieces;
            EXPECT_EQ(removed, 0);
            EXPECT_EQ(doc->findBlock(from).position(), from) << "piece " << pieces << " added to a paragraph";
            const QString piece = doc->toRawText().mid(from, added);
            const qsizetype lines = piece.count(QChar::LineSeparator) + piece.count(QChar::ParagraphSeparator);
            EXPECT_LE(piece.size() + lines * lineCost, pieceBound) << "piece " << pieces << ", " << lines << " lines";
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isFilling(); }, Fixtures::jobsAnswerWithinMs));
        EXPECT_GT(pieces, 1);
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            const qsizetype lines = block.text().count(QChar::LineSeparator);
            ASSERT_LE(block.length() + lines * lineCost, paragraphBound) << block.blockNumber();
        }

        // The text reads and copies as the segments have it; the view's cuts
        // show only as paragraph breaks of the document.
        EXPECT_TRUE(view.text() == whole);
        QString shown = whole;
        for (qsizetype i = view.lineCuts().size() - 1; i >= 0; --i) {
            const qsizetype cut = view.lineCuts().at(i);
            ASSERT_TRUE(cut > 0 && cut < whole.size());
            EXPECT_FALSE(whole.at(cut).isLowSurrogate()) << cut;
            if (c.cuts == Case::Cuts::afterSpaces) {
                EXPECT_EQ(whole.at(cut - 1), u' ') << cut;
            }
            shown.insert(cut, u'\n');
        }
        EXPECT_EQ(view.lineCuts().isEmpty(), c.cuts == Case::Cuts::none);
        EXPECT_TRUE(view.toPlainText() == shown);
        view.selectAll();
        view.copy();
        EXPECT_TRUE(QApplication::clipboard()->text() == whole);

        // Every hit is marked on the text it stands for, across the cuts too.
        const QList<QTextEdit::ExtraSelection> marks = view.extraSelections();
        ASSERT_EQ(marks.size(), SearchHighlight::textHits(whole, c.query).size());
        ASSERT_EQ(view.hitCount(), marks.size());
        for (const QTextEdit::ExtraSelection& mark : marks) {
            QString marked = mark.cursor.selectedText();
            marked.remove(QChar::ParagraphSeparator);
            ASSERT_EQ(marked.compare(c.query, Qt::CaseInsensitive), 0) << marked.toStdString();
        }
    }
    QApplication::clipboard()->clear();
}

TEST(LibraryConfirmations, DeleteAndForgetActThroughTheLibraryStore)
{
    LibraryWorld world;
    QWidget window;
    window.resize(600, 400);
    window.show();
    const ArchivedEntry entry = world.entry();
    const QString eml = world.root + u'/' + entry.record.emlRelativePath;

    // Cancelled: nothing happens.
    bool cleared = false;
    AlertSheet* box = LibraryConfirmations::confirmDelete(&window, world.stores->library, world.stores->destinations,
                                                          world.stores->presence, entry, [&] { cleared = true; });
    // Never checked against the mail client, and no other location: it may be the last copy.
    EXPECT_TRUE(box->property("lastCopy").toBool());
    box->content()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(world.stores->settle());
    EXPECT_FALSE(cleared);
    EXPECT_TRUE(QFile::exists(eml));

    box = LibraryConfirmations::confirmDelete(&window, world.stores->library, world.stores->destinations,
                                              world.stores->presence, entry, [&] { cleared = true; });
    EXPECT_EQ(box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
              QStringLiteral("永久删除"));
    box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    EXPECT_TRUE(cleared);
    ASSERT_TRUE(StateTests::settleUntil([&] { return world.stores->library.archivedEntries().isEmpty(); }));
    EXPECT_FALSE(QFile::exists(eml));

    // The folder and its index are still there: forgetting is refused.
    QSignalSpy forgotten(&world.stores->library, &LibraryStore::locationForgotten);
    box = LibraryConfirmations::confirmForget(&window, world.stores->library,
                                              LibraryConfirmationRules::forgetTarget(world.root, std::nullopt));
    box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    // The folder is looked at on the pool: settled, nothing was forgotten.
    ASSERT_TRUE(world.stores->settle());
    EXPECT_EQ(forgotten.count(), 0);

    // Once the folder is gone, the same confirmation forgets it.
    ASSERT_TRUE(QDir(world.root).removeRecursively());
    box = LibraryConfirmations::confirmForget(&window, world.stores->library,
                                              LibraryConfirmationRules::forgetTarget(world.root, std::nullopt));
    box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    EXPECT_TRUE(StateTests::settleUntil([&] { return forgotten.count() == 1; }));
}

TEST(LibraryConfirmations, ADeleteThatCannotRemoveTheCopySaysWhyInTheWindowAndKeepsTheEntry)
{
    LibraryWorld world;
    QWidget window;
    window.resize(600, 400);
    window.show();
    const ArchivedEntry entry = world.entry();
    // Something that is no file stands at the copy's name and stays.
    const QString eml = world.root + u'/' + entry.record.emlRelativePath;
    ASSERT_TRUE(QFile::remove(eml));
    ASSERT_TRUE(QDir().mkpath(eml));
    Fixtures::writeFile(eml + "/inside", "x");

    AlertSheet* box = LibraryConfirmations::confirmDelete(&window, world.stores->library, world.stores->destinations,
                                                          world.stores->presence, entry, {});
    box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    // Whichever comes first: the refusal, or the entry gone from the library.
    AlertSheet* refused = nullptr;
    ASSERT_TRUE(StateTests::settleUntil([&] {
        refused = window.findChild<AlertSheet*>(QStringLiteral("deleteRefusedAlert"));
        return refused != nullptr || world.stores->library.archivedEntries().isEmpty();
    }));
    ASSERT_NE(refused, nullptr) << "the entry went from the library while what stands at its copy's name stayed";
    EXPECT_TRUE(refused->informativeText().contains(QStringLiteral("不是普通文件")))
        << refused->informativeText().toStdString();
    EXPECT_TRUE(refused->informativeText().contains(eml)) << refused->informativeText().toStdString();
    // The reload after the refusal still lists the entry.
    ASSERT_TRUE(world.stores->settle());
    ASSERT_TRUE(StateTests::settleUntil([&] { return !world.stores->library.archivedEntries().isEmpty(); }));
    EXPECT_EQ(world.stores->library.archivedEntries().size(), 1);
    EXPECT_TRUE(QFileInfo(eml + "/inside").isFile());
}

TEST(LibraryReadingPane, TheSelectedMessageOfThePageShowsItsBodyAndTilesAndItsDeleteAsks)
{
    LibraryWorld world;
    ReadingPage reading(*world.stores, false);
    ArchiveLibraryView& page = reading.page;
    ArchivedBodyPreview* preview = reading.preview;
    ASSERT_TRUE(StateTests::settleUntil([&] { return page.shownEntry().has_value(); }));
    ASSERT_TRUE(reading.showsText());
    EXPECT_TRUE(preview->isVisible());
    EXPECT_TRUE(preview->textView()->toPlainText().startsWith(QStringLiteral("Here is the plan.")));
    EXPECT_EQ(preview->attachmentFooter()->tiles().size(), 2);

    emit page.deleteRequested({*page.shownEntry()});
    auto* box = page.findChild<AlertSheet*>(QStringLiteral("deleteConfirmation"));
    ASSERT_NE(box, nullptr);
    page.listModel().setSelectedID(page.shownEntry()->id());
    box->content()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    QTest::qWait(50);
    EXPECT_EQ(world.stores->library.archivedEntries().size(), 1);
    EXPECT_EQ(page.listModel().selectedID(), page.shownEntry()->id());

    // Confirmed: the shown copy's selection goes first, then the copy.
    const QString eml = world.root + u'/' + world.record.emlRelativePath;
    emit page.deleteRequested({*page.shownEntry()});
    box = page.findChild<AlertSheet*>(QStringLiteral("deleteConfirmation"));
    ASSERT_NE(box, nullptr);
    box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    EXPECT_FALSE(page.listModel().selectedID().has_value());
    ASSERT_TRUE(StateTests::settleUntil([&] { return world.stores->library.archivedEntries().isEmpty(); }));
    EXPECT_FALSE(QFile::exists(eml));
}

namespace {

// The mail client's live index, answering which Message-IDs it holds.
class MailIndexHolding final : public OriginalPresence::Source {
public:
    explicit MailIndexHolding(QSet<QString> ids)
        : m_ids(std::move(ids))
    {
    }
    Answer presentByMessageID(const QString&, const QList<MailDataScanner::MessageIDPresenceTarget>& targets,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return Fixtures::presentWithIDs(targets, m_ids);
    }
    bool canReadIndex(const QString&) override { return true; }
    Answer presentByContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>&,
                            MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return std::optional<QSet<QString>>();
    }

private:
    QSet<QString> m_ids;
};

// The texts of the buttons the confirmation named `name` offers, wherever in
// the window it is drawn.
QStringList confirmationButtons(QWidget& window, const QString& name)
{
    QWidget* confirmation = window.findChild<QWidget*>(name);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!confirmation)
            confirmation = top->objectName() == name ? top : top->findChild<QWidget*>(name);
    }
    QStringList texts;
    if (confirmation) {
        for (const QAbstractButton* button : confirmation->findChildren<QAbstractButton*>())
            texts << button->text();
    }
    return texts;
}

} // namespace

TEST(LibraryReadingPane, TheDeleteOfTheLastCopyOfAMessageAsksToDeleteItForGood)
{
    struct Case {
        const char* name;
        QSet<QString> inTheMailClient;
        ArchivedOriginalPresenceStatus status;
        bool forGood;
    };
    const Case cases[] = {
        {"the original is still in the mail client",
         {QStringLiteral("plan@x")},
         ArchivedOriginalPresenceStatus::present,
         false},
        {"the original is gone and no other location holds the message",
         {},
         ArchivedOriginalPresenceStatus::missing,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryWorld world(true, QStringLiteral("<plan@x>"));
        PresenceStore& presence = world.stores->presence;
        presence.setArchivedEntries(world.stores->library.archivedEntries(), world.stores->library.presenceSignature());
        presence.setSource(std::make_shared<MailIndexHolding>(c.inTheMailClient));
        presence.refreshIfNeeded(true);
        ASSERT_TRUE(StateTests::settleUntil([&] { return presence.status(world.entry()) == c.status; }));
        ReadingPage reading(*world.stores, false);

        emit reading.page.deleteRequested({world.entry()});
        const QStringList buttons = confirmationButtons(reading.page, QStringLiteral("deleteConfirmation"));
        ASSERT_FALSE(buttons.isEmpty());
        EXPECT_EQ(buttons.contains(QStringLiteral("永久删除")), c.forGood) << buttons.join(u',').toStdString();
        EXPECT_EQ(buttons.contains(QStringLiteral("删除")), !c.forGood) << buttons.join(u',').toStdString();
    }
}

TEST(LibraryReadingPane, AMessageWhoseLocationFolderIsGoneShowsTheNoticeAndItsButtonAsksToForget)
{
    LibraryWorld world;
    ReadingPage reading(*world.stores, false);
    ASSERT_TRUE(reading.showsText());
    EXPECT_EQ(reading.page.findChild<QWidget*>(QStringLiteral("missingLocationNotice")), nullptr);

    // The folder goes (moved or deleted): once the state says the location is
    // not connected, the notice stands where the body was.
    ASSERT_TRUE(QDir(world.root).removeRecursively());
    world.stores->destinations.refreshConnectionStates();
    QWidget* notice = reading.noticeShown();
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(reading.preview->isVisible());
    EXPECT_EQ(noticeTitle(notice), QStringLiteral("归档文件夹不存在"));
    // It names the folder to bring back, and promises no preview it does not show.
    const QString said
        = notice->findChild<EmptyState*>(QStringLiteral("missingLocationNoticeText"))->textLabel()->text();
    EXPECT_TRUE(said.contains(world.root)) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("预览"))) << said.toStdString();

    QSignalSpy forgotten(&world.stores->library, &LibraryStore::locationForgotten);
    auto* button = notice->findChild<QPushButton*>(QStringLiteral("forgetLocationButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("从 App 移除此位置…"));
    QTest::mouseClick(button, Qt::LeftButton);
    auto* box = reading.page.findChild<AlertSheet*>(QStringLiteral("forgetConfirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Archive"))) << box->informativeText().toStdString();
    box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    EXPECT_TRUE(StateTests::settleUntil([&] { return forgotten.count() == 1; }));
}

// The folder goes while its message is shown (moved, deleted, a share
// dropped): the look at the folders the window makes on every poll notices
// it, with no load and no change of page: the notice says the folder is
// gone, and "打开归档邮件" is off until it is back.
TEST(LibraryReadingPane, AFolderThatGoesWhileItsMessageIsShownIsNoticedByTheLookAtTheFolders)
{
    LibraryWorld world;
    ReadingPage reading(*world.stores, false);
    ASSERT_TRUE(reading.showsText());
    ASSERT_TRUE(reading.page.detailHeader()->openButton()->isEnabled());

    ASSERT_TRUE(QDir(world.root).removeRecursively());
    world.stores->destinations.refreshFolderStates();
    QWidget* notice = reading.noticeShown();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(noticeTitle(notice), QStringLiteral("归档文件夹不存在"));
    EXPECT_FALSE(reading.preview->isVisible());
    EXPECT_FALSE(reading.page.detailHeader()->openButton()->isEnabled());

    // Back where it was: the next look finds it, and the message is shown again.
    QDir().mkpath(world.root);
    EmailArchiveIndex index;
    index.createdAt = index.updatedAt = world.record.archivedAt;
    index.records = {world.record};
    MailEmailArchiver::saveIndex(index, world.root);
    world.writeMessageFile();
    world.stores->destinations.refreshFolderStates();
    EXPECT_TRUE(StateTests::settleUntil([&] {
        return !reading.page.findChild<QWidget*>(QStringLiteral("missingLocationNotice"))
            && reading.page.detailHeader()->openButton()->isEnabled();
    }));
}

// The notice and the forget confirmation take what they say of the folder
// from the destinations store: on a hung mount the window's thread never
// asks the folder itself, and the confirmed forget looks at it on the pool.
TEST(LibraryReadingPane, AHungLocationNeverHoldsTheWindowsThread)
{
    LibraryWorld world;
    ReadingPage reading(*world.stores, false);
    ASSERT_TRUE(reading.showsText());
    HungVolumes hung(world.root);

    // The location is reported gone: the notice stands in place of the body
    // while the store's look at the folder still waits on the mount.
    QList<ArchiveLocation> locations = world.stores->destinations.archiveLocations();
    ASSERT_EQ(locations.size(), 1);
    locations[0].isConnected = false;
    world.stores->destinations.setArchiveLocations(locations);
    ASSERT_TRUE(hung.waitUntilHeld());
    QWidget* notice = reading.noticeShown(false);
    ASSERT_NE(notice, nullptr);

    QSignalSpy forgotten(&world.stores->library, &LibraryStore::locationForgotten);
    QTest::mouseClick(notice->findChild<QPushButton*>(QStringLiteral("forgetLocationButton")), Qt::LeftButton);
    auto* box = reading.page.findChild<AlertSheet*>(QStringLiteral("forgetConfirmation"));
    ASSERT_NE(box, nullptr);
    box->content()->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(forgotten.count(), 0);
    EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();

    // The mount answers: the folder is gone by then, so the location is forgotten.
    ASSERT_TRUE(QDir(world.root).removeRecursively());
    hung.release();
    EXPECT_TRUE(StateTests::settleUntil([&] { return forgotten.count() == 1; }));
    EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();
}

// A location whose drive does not answer (the real file calls on it wait):
// the library is published without waiting for it, and the pane says the
// drive does not answer, naming its folder, with nothing to forget; the
// window's thread asks that drive nothing, neither for the notice nor for
// anything else. Once the drive answers, the body is back unasked.
TEST(LibraryReadingPane, ALocationWhoseDriveDoesNotAnswerIsNamedAndNeverHoldsTheWindowsThread)
{
    LibraryWorld world;
    ReadingPage reading(*world.stores, false);
    ASSERT_TRUE(reading.showsText());
    HungFolder drive(world.root);

    world.stores->operations.loadEmailArchiveIndex(true);
    ASSERT_TRUE(drive.waitUntilHeld());
    QWidget* notice = reading.noticeShown(false);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(noticeTitle(notice), QStringLiteral("归档位置没有响应"));
    auto* text = notice->findChild<EmptyState*>(QStringLiteral("missingLocationNoticeText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->textLabel()->text().contains(world.root)) << text->textLabel()->text().toStdString();
    EXPECT_EQ(notice->findChild<QPushButton*>(QStringLiteral("forgetLocationButton")), nullptr);
    EXPECT_FALSE(reading.preview->isVisible());
    EXPECT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();

    drive.release();
    EXPECT_TRUE(StateTests::settleUntil([&] {
        return !reading.page.findChild<QWidget*>(QStringLiteral("missingLocationNotice"))
            && reading.preview->isVisible();
    }));
    EXPECT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();
}

TEST(LibraryReadingPane, AFolderWhoseFilesAreAllGoneShowsTheSecondNoticeOnceTheLibraryIsPublishedAgain)
{
    LibraryWorld world;
    ReadingPage reading(*world.stores, false);
    ASSERT_TRUE(reading.showsText());

    ASSERT_TRUE(QFile::remove(world.root + u'/' + world.record.emlRelativePath));
    world.stores->operations.loadEmailArchiveIndex(true);
    QWidget* notice = reading.noticeShown();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(noticeTitle(notice), QStringLiteral("归档内容已不存在"));
    EXPECT_EQ(notice->findChild<QPushButton*>(QStringLiteral("forgetLocationButton"))->text(),
              QStringLiteral("从归档库移除这些记录…"));

    // The file comes back (a drive synced it): the body returns.
    world.writeMessageFile();
    world.stores->operations.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleUntil([&] {
        return !reading.page.findChild<QWidget*>(QStringLiteral("missingLocationNotice"))
            && reading.preview->isVisible();
    }));
    EXPECT_TRUE(reading.showsText());
}

TEST(LibraryReadingPane, ThePagesOpenErrorIsShownByTheReadingSidesAlertAndItsButtonClearsIt)
{
    LibraryWorld world;
    ReadingPage reading(*world.stores, true);
    ArchiveLibraryView& page = reading.page;
    ASSERT_TRUE(StateTests::settleUntil([&] { return page.shownEntry().has_value(); }));
    ASSERT_TRUE(QFile::remove(world.root + u'/' + world.record.emlRelativePath));
    page.openShownArchivedEmail();
    AlertSheet* box = nullptr;
    StateTests::settleUntil(
        [&] { return (box = page.findChild<AlertSheet*>(QStringLiteral("openArchiveErrorAlert"))); });
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("无法打开归档邮件"));
    ASSERT_TRUE(page.openArchiveError().has_value());
    EXPECT_EQ(box->informativeText(), *page.openArchiveError());
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("好"));
    box->buttons().first()->click();
    EXPECT_FALSE(page.openArchiveError().has_value());
}

TEST(HighlightedPlainText, QuotedLinesAreIndentedAndALineGoingOnKeepsItsBlock)
{
    using Style = HighlightedPlainText::SegmentStyle;
    HighlightedPlainText view;
    view.setContent({{QStringLiteral("Hi,\nthe plan"), Style::body},
                     {QStringLiteral(" is here.\n"), Style::signature},
                     {QStringLiteral("> old one\n> older"), Style::quoted},
                     {QStringLiteral("\nBye"), Style::body}},
                    QString());
    EXPECT_EQ(view.toPlainText(), QStringLiteral("Hi,\nthe plan is here.\n> old one\n> older\nBye"));
    struct Line {
        const char* text;
        double indent;
    };
    const Line lines[] = {{"Hi,", 0}, {"the plan is here.", 0}, {"> old one", 14}, {"> older", 14}, {"Bye", 0}};
    // Lines of one indent may share a paragraph, held apart by line separators.
    QList<QPair<QString, double>> shown;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (const QString& text : block.text().split(QChar::LineSeparator))
            shown.append({text, block.blockFormat().leftMargin()});
    ASSERT_EQ(shown.size(), std::size(lines));
    for (qsizetype i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(lines[i].text);
        EXPECT_EQ(shown.at(i).first, QString::fromUtf8(lines[i].text));
        EXPECT_EQ(shown.at(i).second, lines[i].indent);
    }
    // A new text leaves the view as it was made: read-only, selectable, no undo.
    view.setContent({{QStringLiteral("Another text"), Style::body}}, QString());
    EXPECT_EQ(view.toPlainText(), QStringLiteral("Another text"));
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_TRUE(view.textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_FALSE(view.document()->isUndoRedoEnabled());
}

// The view sets each paragraph's direction itself where it can, so the
// layout need not look for it again: it must be the one the layout would
// find, the paragraph's first strong character, also where that character
// comes after digits or marks, in a later line, or after a cut.
TEST(HighlightedPlainText, EveryParagraphReadsInTheDirectionOfItsFirstStrongCharacter)
{
    using Style = HighlightedPlainText::SegmentStyle;
    QString longHebrew;
    for (int i = 0; i < 900; ++i)
        longHebrew += QStringLiteral("12, שלום ");
    const QList<HighlightedPlainText::Segment> segments {
        {QStringLiteral("Hello\n"), Style::body},
        {QStringLiteral("> שלום עולם\n"), Style::quoted},
        {QStringLiteral("2024 – مرحبا\n"), Style::body},
        {QStringLiteral("> 42\n> later English\n"), Style::quoted},
        {QStringLiteral("…\n"), Style::body},
        {QStringLiteral("> 12 عربي\n"), Style::quoted},
        {QStringLiteral("中文的一行\n"), Style::body},
        {QStringLiteral("English first\n") + longHebrew + QStringLiteral("\nend"), Style::body},
    };
    HighlightedPlainText view;
    view.resize(400, 300);
    view.show();
    view.setContent(segments, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isFilling(); }, Fixtures::jobsAnswerWithinMs));
    ASSERT_FALSE(view.lineCuts().isEmpty());
    int rightToLeft = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        QTextDocument alone;
        alone.setPlainText(block.text());
        const Qt::LayoutDirection expected = alone.firstBlock().textDirection();
        EXPECT_EQ(block.textDirection(), expected) << block.text().left(40).toStdString();
        rightToLeft += expected == Qt::RightToLeft ? 1 : 0;
    }
    EXPECT_GE(rightToLeft, 4);
}

// tw-bench reading [--megabytes N[,N...]] [--runs N] [--shape <shape>]: for
// each body size (1 and 5 MB unless told), splitting a long archived body for
// the preview (quotes, signature, segments), as the preview does it off the GUI
// thread, and marking a query's hits in it; then the whole way from selecting a
// message in the library page to its body on screen, offscreen: the real page
// with its reading pane over a real state object whose location's search
// database holds the bodies. Each run selects a message not read before, so
// every body comes from the database, not from a cache. The figures are the
// median and the slowest run from the selection to the text set in the text
// view, to its first paint and to the whole text laid out (the last change of
// its scroll range, with the GUI thread's processor time until then), and the
// longest round and the longest pass of the GUI thread from the selection
// until the text is whole and laid out (its scroll range unchanged for half a
// second): how long the window was kept from answering. A round may run
// several passes back to back; the longest pass is what a click or a key
// waited at most (see GuiRounds). Last, the longest pass while the last
// message's quoted history is unfolded.
// The shapes of the body: "quoted" (the default), one answer of many lines
// above a quoted history; "between" (or --between), a reply written line by
// line between the lines it quotes, each answer a passage of its own;
// "oneline", one line of the whole size, as an HTML mail without line breaks
// leaves its text.
// Beside them, what copying 8 MiB costs this machine onto pages written for
// the first time and onto pages written before: a store of the text document
// that doubles (its text, its paragraph tables) copies that much in one pass,
// and where each first write to a page is a fault of several microseconds (a
// virtual machine) that copy alone can outlast a pass's budget.
#include "Bench.h"

#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailSearchIndex.h"
#include "platform/Preferences.h"
#include "state/CorvaneViewModel.h"
#include "state/library/BodyTextSegmentation.h"
#include "state/library/LibraryListModel.h"
#include "state/library/SearchHighlight.h"
#include "ui/library/ArchiveLibraryView.h"
#include "ui/library/ArchivedBodyPreview.h"
#include "ui/library/HighlightedPlainText.h"
#include "ui/library/LibraryReadingPane.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTemporaryDir>

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <time.h>
#include <vector>

namespace {

QString longBody(qsizetype bytes)
{
    // Mixed Chinese and English lines with quoted blocks and a signature, as
    // long replies in a thread look.
    const QString paragraph
        = QStringLiteral("这是一封很长的邮件里的一段，说明第三季度报告的数字。The quarterly report line %1.\n");
    QString body;
    qsizetype size = 0;
    const auto append = [&](const QString& text) {
        body += text;
        size += text.toUtf8().size();
    };
    int line = 0;
    while (size < bytes / 2) {
        append(paragraph.arg(line++));
        if (line % 200 == 0)
            append(QStringLiteral("\n电话：021-5555 0101\n"));
    }
    append(QStringLiteral("\n--\n李明\n市场部\n\nOn Mon, 1 Jan 2024, Ann wrote:\n"));
    while (size < bytes)
        append(QStringLiteral("> ") + paragraph.arg(line++));
    return body;
}

QString answeredLineByLine(qsizetype bytes)
{
    // Each quoted line answered on the line below it.
    const QString quoted = QStringLiteral("> 第三季度报告的第 %1 行数字对吗？The quarterly report line %1.\n");
    const QString answer = QStringLiteral("对，第 %1 行没错。Yes, line %1 is right.\n");
    QString body = QStringLiteral("On Mon, 1 Jan 2024, Ann wrote:\n");
    qsizetype size = body.size();
    for (int line = 0; size < bytes; ++line) {
        const QString pair = quoted.arg(line) + answer.arg(line);
        body += pair;
        size += pair.toUtf8().size();
    }
    return body + QStringLiteral("\n--\n李明\n市场部\n");
}

QString oneLongLine(qsizetype bytes)
{
    // Sentences of Chinese and English with nothing between them but spaces.
    const QString sentence = QStringLiteral(
        "这是一封没有换行的网页邮件里的一句话，说明第三季度报告的数字。The quarterly report sentence %1. ");
    QString body;
    qsizetype size = 0;
    for (int i = 0; size < bytes; ++i) {
        const QString text = sentence.arg(i);
        body += text;
        size += text.toUtf8().size();
    }
    return body;
}

enum class Shape { quoted, between, oneline };

QString bodyOf(Shape shape, qsizetype bytes)
{
    switch (shape) {
    case Shape::between:
        return answeredLineByLine(bytes);
    case Shape::oneline:
        return oneLongLine(bytes);
    case Shape::quoted:
        break;
    }
    return longBody(bytes);
}

double threadProcessorMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Tells which text the view showed when it last painted: the first paint of
// a new text may come in the same turn as the text itself, and a text filled
// in at its end paints nothing more while the reader looks at its top.
class ShownTextPaints final : public QObject {
public:
    explicit ShownTextPaints(HighlightedPlainText& text)
        : m_text(text)
    {
        text.viewport()->installEventFilter(this);
    }
    int paintedReplacement = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            paintedReplacement = m_text.textReplacements();
        return false;
    }

private:
    HighlightedPlainText& m_text;
};

struct OnScreen {
    QList<double> textSetMs;
    QList<double> paintedMs;
    QList<double> laidOutMs;
    QList<double> laidOutProcessorMs;
    GuiRounds busy;
    GuiRounds unfold;
};

// Runs the event loop until the text view's scroll range has not changed for
// half a second: a document laid out in steps, or filled in pieces, grows it
// until it is whole. The passes run back to back while events wait, as the
// application's own loop runs them (the shared wait sleeps between rounds,
// which held a text filled in on many turns to a third of its pace).
// `laidOutMs` is when the range last changed, on `since`, and
// `laidOutProcessorMs` the GUI thread's processor time from `processorSince`
// until then.
bool waitForSettledLayout(HighlightedPlainText& text, GuiRounds& rounds, const QElapsedTimer& since,
                          double processorSince, double* laidOutMs = nullptr, double* laidOutProcessorMs = nullptr)
{
    int range = -1;
    QElapsedTimer unchanged;
    unchanged.start();
    QDeadlineTimer deadline(60000);
    for (;;) {
        const int now = text.verticalScrollBar()->maximum();
        if (now != range) {
            range = now;
            unchanged.restart();
            if (laidOutMs)
                *laidOutMs = since.nsecsElapsed() / 1e6;
            if (laidOutProcessorMs)
                *laidOutProcessorMs = threadProcessorMs() - processorSince;
        }
        if (unchanged.elapsed() >= 500 && !text.isFilling())
            return true;
        if (deadline.hasExpired())
            return false;
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QElapsedTimer pass;
        pass.start();
        const double processorStart = threadProcessorMs();
        const bool ran = dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
        rounds.longestPassMs = std::max(rounds.longestPassMs, pass.nsecsElapsed() / 1e6);
        rounds.longestPassProcessorMs = std::max(rounds.longestPassProcessorMs, threadProcessorMs() - processorStart);
        if (!ran)
            QThread::usleep(1000);
    }
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double slowest(const QList<double>& values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend());
}

ArchivedEmailRecord benchRecord(int i)
{
    ArchivedEmailRecord r;
    r.id = QStringLiteral("mid:reading-bench-%1@example.cn").arg(i);
    r.subject = QStringLiteral("第三季度报告 %1").arg(i);
    r.sender = QStringLiteral("李明 <liming@example.cn>");
    r.recipients = QStringLiteral("zhangwei@example.cn");
    r.date = QDateTime(QDate(2024, 9, 2), QTime(3, 30), Qt::UTC).addSecs(60 * i);
    r.mailbox = QStringLiteral("INBOX");
    r.sizeBytes = 1000;
    r.emlRelativePath = QStringLiteral("2024/bench/%1.eml").arg(i);
    r.archivedAt = QDateTime(QDate(2024, 10, 1), QTime(8, 0), Qt::UTC);
    r.sourceCopyCount = 1;
    r.sourceCopiesIdentical = true;
    return r;
}

// Selecting each of `runs` messages (plus the one the page shows first) in
// the real library page, each body `body` with its own first line; then, with
// `unfold`, unfolding the last one's quoted history.
std::optional<OnScreen> measureOnScreen(const QString& body, int runs, bool unfold)
{
    QTemporaryDir home;
    QTemporaryDir support;
    QTemporaryDir archive;
    const QString root = archive.path() + QStringLiteral("/Archive");
    QDir().mkpath(root);
    EmailArchiveIndex index;
    index.createdAt = index.updatedAt = QDateTime(QDate(2024, 10, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i <= runs; ++i) {
        index.records << benchRecord(i);
        const QString path = root + u'/' + index.records.last().emlRelativePath;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return std::nullopt;
        file.write("From: a@example.cn\r\nSubject: bench\r\n\r\nbody\r\n");
    }
    MailEmailArchiver::saveIndex(index, root);

    Platform::InMemoryPreferences preferences;
    preferences.setValue(QLatin1String(CorvaneViewModel::transferDestinationKey), root);
    CorvaneEnvironment environment;
    environment.homeDirectory = home.path();
    environment.applicationSupportDirectory = support.path();
    environment.preferences = &preferences;
    CorvaneViewModel model(environment);
    {
        // The bodies as an archive run leaves them in the location's search database.
        const std::unique_ptr<MailSearchIndex> database = MailSearchIndex::open(root);
        if (!database)
            return std::nullopt;
        QList<MailSearchIndex::Row> rows;
        for (const ArchivedEmailRecord& record : std::as_const(index.records))
            rows << MailSearchIndex::Row {
                record.id, record.subject, record.sender, record.recipients, {}, record.subject + u'\n' + body};
        database->bulkInsert(rows);
    }
    model.operations().loadEmailArchiveIndex(true);
    if (!waitFor([&] { return model.libraryStore().archivedEntries().size() == index.records.size(); })
        || !waitFor([&] { return model.runningJobCount() == 0 && !model.libraryStore().isIndexingBody(); }))
        return std::nullopt;

    ArchiveLibraryView page(model.libraryStore(), model.destinationsStore(), model.operations(), model.preferences());
    page.setShowsAlerts(false);
    ArchivedBodyPreview* preview
        = LibraryReadingPane::attach(page, model.libraryStore(), model.destinationsStore(), model.presenceStore());
    page.resize(1240, 840);
    page.show();
    HighlightedPlainText* text = preview->textView();
    if (!waitFor([&] { return preview->shown() == ArchivedBodyPreview::Shown::text; }))
        return std::nullopt;
    ShownTextPaints painted(*text);
    waitFor([] { return true; });

    OnScreen figures;
    const QString first = page.shownEntry() ? page.shownEntry()->id() : QString();
    for (const ArchivedEmailRecord& record : std::as_const(index.records)) {
        const QString id = ArchivedEntry {record, root}.id();
        if (id == first)
            continue;
        const int replaced = text->textReplacements();
        QElapsedTimer timer;
        timer.start();
        const double processorStart = threadProcessorMs();
        page.listModel().setSelectedID(id);
        GuiRounds& busy = figures.busy;
        if (!waitFor([&] { return text->textReplacements() > replaced; }, busy, 600000))
            return std::nullopt;
        figures.textSetMs << timer.nsecsElapsed() / 1e6;
        if (!waitFor([&] { return painted.paintedReplacement > replaced; }, busy, 600000))
            return std::nullopt;
        figures.paintedMs << timer.nsecsElapsed() / 1e6;
        double laidOut = 0;
        double laidOutProcessor = 0;
        if (!waitForSettledLayout(*text, busy, timer, processorStart, &laidOut, &laidOutProcessor))
            return std::nullopt;
        figures.laidOutMs << laidOut;
        figures.laidOutProcessorMs << laidOutProcessor;
        if (!text->toPlainText().startsWith(record.subject))
            return std::nullopt;
    }
    // The reader unfolds the last message's quoted history: half the body,
    // folded and cut again, then shown.
    if (!unfold)
        return figures;
    const int replaced = text->textReplacements();
    QElapsedTimer unfolding;
    unfolding.start();
    preview->toggleQuoted();
    if (!waitFor([&] { return text->textReplacements() > replaced; }, figures.unfold, 600000)
        || !waitForSettledLayout(*text, figures.unfold, unfolding, threadProcessorMs()))
        return std::nullopt;
    return figures;
}

QJsonObject measureSize(double megabytes, int runs, Shape shape)
{
    const qsizetype bytes = qsizetype(megabytes * 1024 * 1024);
    const QString body = bodyOf(shape, bytes);
    QElapsedTimer timer;
    timer.start();
    const BodyTextSegmentation::PreviewText split = BodyTextSegmentation::splitForPreview(body);
    const double splitMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    const auto segments = BodyTextSegmentation::previewSegments(split, true, false, false);
    const double segmentsMs = timer.nsecsElapsed() / 1e6;
    QString joined;
    for (const auto& segment : segments)
        joined += segment.text;
    timer.restart();
    const qsizetype hits = SearchHighlight::textHits(joined, QStringLiteral("报告")).size();
    const double hitsMs = timer.nsecsElapsed() / 1e6;
    QJsonObject figures {
        {QStringLiteral("megabytes"), megabytes},
        {QStringLiteral("bodyBytes"), double(body.toUtf8().size())},
        {QStringLiteral("splitMs"), splitMs},
        {QStringLiteral("segmentsMs"), segmentsMs},
        {QStringLiteral("hitsMs"), hitsMs},
        {QStringLiteral("hits"), double(hits)},
        {QStringLiteral("hasSignature"), split.signatureText.has_value()},
        {QStringLiteral("hasQuote"), BodyTextSegmentation::quotedLength(split) > 0},
        {QStringLiteral("passages"), double(split.passages.size())},
    };
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::optional<OnScreen> shown;
        {
            MutedStdout muted;
            shown = measureOnScreen(body, runs, BodyTextSegmentation::quotedLength(split) > 0);
        }
        if (!shown)
            return {};
        figures.insert(QStringLiteral("runs"), runs);
        figures.insert(QStringLiteral("selectToTextMedianMs"), median(shown->textSetMs));
        figures.insert(QStringLiteral("selectToTextSlowestMs"), slowest(shown->textSetMs));
        figures.insert(QStringLiteral("selectToPaintMedianMs"), median(shown->paintedMs));
        figures.insert(QStringLiteral("selectToPaintSlowestMs"), slowest(shown->paintedMs));
        figures.insert(QStringLiteral("selectToLaidOutMedianMs"), median(shown->laidOutMs));
        figures.insert(QStringLiteral("selectToLaidOutSlowestMs"), slowest(shown->laidOutMs));
        figures.insert(QStringLiteral("laidOutGuiProcessorMedianMs"), median(shown->laidOutProcessorMs));
        figures.insert(QStringLiteral("longestGuiRoundMs"), double(shown->busy.longestRoundMs));
        figures.insert(QStringLiteral("longestGuiPassMs"), shown->busy.longestPassMs);
        figures.insert(QStringLiteral("longestGuiPassProcessorMs"), shown->busy.longestPassProcessorMs);
        figures.insert(QStringLiteral("unfoldLongestGuiPassMs"), shown->unfold.longestPassMs);
        figures.insert(QStringLiteral("unfoldLongestGuiPassProcessorMs"), shown->unfold.longestPassProcessorMs);
    }
    return figures;
}

// Medians of five copies of 8 MiB onto a fresh anonymous mapping, then again
// onto the same pages; empty where no mapping could be made.
std::optional<std::pair<double, double>> pageCopyMs()
{
    constexpr size_t bytes = size_t(8) << 20;
    const std::vector<char> source(bytes, 'x');
    QList<double> fresh;
    QList<double> warm;
    volatile char sink = 0;
    for (int i = 0; i < 5; ++i) {
        void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return std::nullopt;
        auto* pages = static_cast<char*>(map);
        for (QList<double>* times : {&fresh, &warm}) {
            QElapsedTimer copy;
            copy.start();
            std::memcpy(pages, source.data(), bytes);
            sink = pages[bytes - 1];
            *times << copy.nsecsElapsed() / 1e6;
        }
        munmap(map, bytes);
    }
    (void)sink;
    return std::pair {median(fresh), median(warm)};
}

int runReadingBench(const QStringList& arguments)
{
    const char* usage
        = "usage: tw-bench reading [--megabytes N[,N...]] [--runs N] [--shape <quoted|between|oneline>]\n";
    QList<double> sizes {1, 5};
    int runs = 5;
    Shape shape = Shape::quoted;
    QString shapeName = QStringLiteral("quoted");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == u"--megabytes" && i + 1 < arguments.size()) {
            sizes.clear();
            for (const QString& size : arguments.at(++i).split(u','))
                if (const double megabytes = size.toDouble(); megabytes > 0)
                    sizes << megabytes;
        } else if (arguments.at(i) == u"--runs" && i + 1 < arguments.size())
            runs = std::max(1, arguments.at(++i).toInt());
        else if (arguments.at(i) == u"--between")
            shapeName = QStringLiteral("between");
        else if (arguments.at(i) == u"--shape" && i + 1 < arguments.size())
            shapeName = arguments.at(++i);
        else
            sizes.clear();
        if (shapeName == u"between")
            shape = Shape::between;
        else if (shapeName == u"oneline")
            shape = Shape::oneline;
        else if (shapeName != u"quoted")
            sizes.clear();
        if (sizes.isEmpty()) {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    QJsonArray measured;
    for (const double megabytes : std::as_const(sizes)) {
        const QJsonObject figures = measureSize(megabytes, runs, shape);
        if (figures.isEmpty()) {
            std::fprintf(stderr, "tw-bench reading: the preview did not show the selected message\n");
            return 1;
        }
        measured.append(figures);
    }
    QJsonObject line {{QStringLiteral("command"), QStringLiteral("reading")},
                      {QStringLiteral("shape"), shapeName},
                      {QStringLiteral("sizes"), measured}};
    if (const auto copies = pageCopyMs()) {
        line.insert(QStringLiteral("copy8MiBOntoFreshPagesMs"), copies->first);
        line.insert(QStringLiteral("copy8MiBOntoWrittenPagesMs"), copies->second);
    }
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    return 0;
}

const BenchCommand command {"reading",
                            "reading [--megabytes N[,N...]] [--runs N] [--shape <quoted|between|oneline>] [--between]",
                            runReadingBench};

} // namespace

// tw-bench reading [--megabytes N[,N...]] [--runs N] [--between]: for each
// body size (1 and 5 MB unless told), splitting a long archived body for the
// preview (quotes, signature, segments), as the preview does it off the GUI
// thread, and marking a query's hits in it; then the whole way from selecting a
// message in the library page to its body on screen, offscreen: the real page
// with its reading pane over a real state object whose location's search
// database holds the bodies. Each run selects a message not read before, so
// every body comes from the database, not from a cache. The figures are the
// median and the slowest run from the selection to the text set in the text
// view and to its first paint, and the longest round and the longest pass of
// the GUI thread from the selection until the text is whole and laid out (its
// scroll range unchanged for half a second): how long the window was kept
// from answering. A round may run several passes back to back; the longest
// pass is what a click or a key waited at most (see GuiRounds). Last, the
// longest pass while the last message's quoted history is unfolded.
// --between: a reply written line by line between the lines it quotes, each
// answer a passage of its own, instead of one answer above a quoted history.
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

#include <algorithm>
#include <cstdio>

namespace {

QString longBody(qsizetype bytes)
{
    // Mixed Chinese and English lines with quoted blocks and a signature, as
    // long replies in a thread look.
    const QString paragraph = QStringLiteral("这是一封很长的邮件里的一段，说明第三季度报告的数字。The quarterly report line %1.\n");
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
    GuiRounds busy;
    GuiRounds unfold;
};

// Runs the event loop until the text view's scroll range has not changed for
// half a second: a document laid out in steps, or filled in pieces, grows it
// until it is whole.
bool waitForSettledLayout(HighlightedPlainText& text, GuiRounds& rounds)
{
    int range = -1;
    QElapsedTimer unchanged;
    unchanged.start();
    return waitFor(
        [&] {
            const int now = text.verticalScrollBar()->maximum();
            if (now != range) {
                range = now;
                unchanged.restart();
            }
            return unchanged.elapsed() >= 500;
        },
        rounds, 60000);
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
// the real library page, each body `body` with its own first line.
std::optional<OnScreen> measureOnScreen(const QString& body, int runs)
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
            rows << MailSearchIndex::Row{record.id, record.subject, record.sender, record.recipients, {},
                                         record.subject + u'\n' + body};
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
        const QString id = ArchivedEntry{record, root}.id();
        if (id == first)
            continue;
        const int replaced = text->textReplacements();
        QElapsedTimer timer;
        timer.start();
        page.listModel().setSelectedID(id);
        GuiRounds& busy = figures.busy;
        if (!waitFor([&] { return text->textReplacements() > replaced; }, busy, 600000))
            return std::nullopt;
        figures.textSetMs << timer.nsecsElapsed() / 1e6;
        if (!waitFor([&] { return painted.paintedReplacement > replaced; }, busy, 600000))
            return std::nullopt;
        figures.paintedMs << timer.nsecsElapsed() / 1e6;
        if (!waitForSettledLayout(*text, busy))
            return std::nullopt;
        if (!text->toPlainText().startsWith(record.subject))
            return std::nullopt;
    }
    // The reader unfolds the last message's quoted history: half the body,
    // folded and cut again, then shown.
    const int replaced = text->textReplacements();
    preview->toggleQuoted();
    if (!waitFor([&] { return text->textReplacements() > replaced; }, figures.unfold, 600000)
        || !waitForSettledLayout(*text, figures.unfold))
        return std::nullopt;
    return figures;
}

QJsonObject measureSize(double megabytes, int runs, bool between)
{
    const qsizetype bytes = qsizetype(megabytes * 1024 * 1024);
    const QString body = between ? answeredLineByLine(bytes) : longBody(bytes);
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
            shown = measureOnScreen(body, runs);
        }
        if (!shown)
            return {};
        figures.insert(QStringLiteral("runs"), runs);
        figures.insert(QStringLiteral("selectToTextMedianMs"), median(shown->textSetMs));
        figures.insert(QStringLiteral("selectToTextSlowestMs"), slowest(shown->textSetMs));
        figures.insert(QStringLiteral("selectToPaintMedianMs"), median(shown->paintedMs));
        figures.insert(QStringLiteral("selectToPaintSlowestMs"), slowest(shown->paintedMs));
        figures.insert(QStringLiteral("longestGuiRoundMs"), double(shown->busy.longestRoundMs));
        figures.insert(QStringLiteral("longestGuiPassMs"), shown->busy.longestPassMs);
        figures.insert(QStringLiteral("longestGuiPassProcessorMs"), shown->busy.longestPassProcessorMs);
        figures.insert(QStringLiteral("unfoldLongestGuiPassMs"), shown->unfold.longestPassMs);
        figures.insert(QStringLiteral("unfoldLongestGuiPassProcessorMs"), shown->unfold.longestPassProcessorMs);
    }
    return figures;
}

int runReadingBench(const QStringList& arguments)
{
    QList<double> sizes{1, 5};
    int runs = 5;
    bool between = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == u"--megabytes" && i + 1 < arguments.size()) {
            sizes.clear();
            for (const QString& size : arguments.at(++i).split(u','))
                if (const double megabytes = size.toDouble(); megabytes > 0)
                    sizes << megabytes;
        } else if (arguments.at(i) == u"--runs" && i + 1 < arguments.size())
            runs = std::max(1, arguments.at(++i).toInt());
        else if (arguments.at(i) == u"--between")
            between = true;
        else
            sizes.clear();
        if (sizes.isEmpty()) {
            std::fprintf(stderr, "usage: tw-bench reading [--megabytes N[,N...]] [--runs N] [--between]\n");
            return 2;
        }
    }
    QJsonArray measured;
    for (const double megabytes : std::as_const(sizes)) {
        const QJsonObject figures = measureSize(megabytes, runs, between);
        if (figures.isEmpty()) {
            std::fprintf(stderr, "tw-bench reading: the preview did not show the selected message\n");
            return 1;
        }
        measured.append(figures);
    }
    const QJsonObject line{{QStringLiteral("command"), QStringLiteral("reading")}, {QStringLiteral("sizes"), measured}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    return 0;
}

const BenchCommand command {"reading", "reading [--megabytes N[,N...]] [--runs N] [--between]", runReadingBench};

} // namespace

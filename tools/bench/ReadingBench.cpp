// tw-bench reading [--megabytes N]: splitting a long archived body for the
// preview (quotes, signature, segments), as the preview does it off the GUI
// thread, and marking a query's hits in it.
#include "Bench.h"

#include "state/library/BodyTextSegmentation.h"
#include "state/library/SearchHighlight.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QString longBody(qsizetype bytes)
{
    // Mixed Chinese and English lines with quoted blocks and a signature, as
    // long replies in a thread look.
    const QString paragraph = QStringLiteral("这是一封很长的邮件里的一段，说明第三季度报告的数字。The quarterly report line %1.\n");
    QString body;
    int line = 0;
    while (body.toUtf8().size() < bytes / 2) {
        body += paragraph.arg(line++);
        if (line % 200 == 0)
            body += QStringLiteral("\n电话：021-5555 0101\n");
    }
    body += QStringLiteral("\n--\n李明\n市场部\n\nOn Mon, 1 Jan 2024, Ann wrote:\n");
    while (body.toUtf8().size() < bytes)
        body += QStringLiteral("> ") + paragraph.arg(line++);
    return body;
}

int runReadingBench(const QStringList& arguments)
{
    double megabytes = 5;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == u"--megabytes" && i + 1 < arguments.size())
            megabytes = arguments.at(++i).toDouble();
        else {
            std::fprintf(stderr, "usage: tw-bench reading [--megabytes N]\n");
            return 2;
        }
    }
    const QString body = longBody(qsizetype(megabytes * 1024 * 1024));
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
    const QJsonObject line{
        {QStringLiteral("command"), QStringLiteral("reading")},
        {QStringLiteral("bodyBytes"), double(body.toUtf8().size())},
        {QStringLiteral("splitMs"), splitMs},
        {QStringLiteral("segmentsMs"), segmentsMs},
        {QStringLiteral("hitsMs"), hitsMs},
        {QStringLiteral("hits"), double(hits)},
        {QStringLiteral("hasSignature"), split.signatureText.has_value()},
        {QStringLiteral("hasQuote"), split.quotedText.has_value()},
    };
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    return 0;
}

const BenchCommand command{"reading", "reading [--megabytes N]", runReadingBench};

} // namespace

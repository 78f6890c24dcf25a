/*
 * Produces the short body preview of a message, asking the worker process first and decoding the
 * file here when the worker throws or its text looks corrupt. Both roads look at no more than
 * previewByteLimit. The local road picks one body part, strips it to plain text and cuts it by
 * visible characters, with a placeholder standing in when no text is left.
 */
#include "mailstore/BodyPreviews.h"

#include "worker/MailWorkerClient.h"
#include "mailstore/MessageFile.h"
#include "mailstore/PreviewCleanup.h"
#include "platform/Localization.h"
#include "platform/RegularFileRead.h"

#include <QTextBoundaryFinder>

namespace MailDataScanner {
namespace {

// Counts grapheme clusters, not UTF-16 units, so an emoji or a letter with combining marks is
// never cut in half. A text with fewer clusters than the limit is returned whole.
QString firstCharacters(const QString& text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++count;
    }
    return text.left(position);
}

} // namespace

const QString& lazyPreviewPlaceholder()
{
    // Initialised once, so the wording keeps the language in force at the first call.
    static const QString text = L("正在加载正文预览...");
    return text;
}

const QString& emptyBodyPreviewPlaceholder()
{
    static const QString text = L("暂无正文预览");
    return text;
}

QString previewText(const QString& fileURL)
{
    // The worker would wait on a FIFO under a message's name until its
    // deadline; what is not a regular file fails here at once.
    if (!RegularFileRead::isRegularFile(fileURL))
        (void)readMessagePrefix(fileURL, 0); // throws why: missing, or not a regular file
    try {
        const QString fromWorker = MailWorkerClient::previewText(fileURL, previewByteLimit);
        if (!previewLooksCorrupt(fromWorker))
            return fromWorker;
    } catch (const std::exception&) {
        // The worker is only the fast road; the file is read here instead.
    }
    // Outside the try block on purpose: a read error here reaches the caller, while a worker error
    // does not.
    const QByteArray bytes = readMessagePrefix(fileURL, previewByteLimit);
    const std::optional<QString> text = decodeEmlx(bytes);
    if (!text)
        return emptyBodyPreviewPlaceholder();
    return previewTextFromMessage(*text);
}

// The first plain-text part wins even when an HTML part precedes it; the first HTML part is used
// only if there is no plain one.
QString previewTextFromMessage(const QString& messageText)
{
    const QList<PreviewCandidate> candidates = previewCandidates(messageText, 0);
    QString chosen;
    if (!candidates.isEmpty()) {
        chosen = candidates.first().body;
        for (const PreviewCandidate& candidate : candidates) {
            if (!candidate.isHTML) {
                chosen = candidate.body;
                break;
            }
        }
    }
    const QString cleaned = plainPreviewText(chosen);
    if (cleaned.isEmpty())
        return emptyBodyPreviewPlaceholder();
    return firstCharacters(cleaned, previewCharacterLimit);
}

bool previewLooksCorrupt(const QString& preview)
{
    // The untranslated wording is tested as well, because the localized placeholder may differ
    // from it.
    if (preview == lazyPreviewPlaceholder() || preview == QStringLiteral("正在加载正文预览..."))
        return true;
    const QString lower = preview.toLower();
    // Compared with lower-cased text, so entries must be lower case.
    static const char* const noise[] = {"content-type:", "content-transfer-encoding:",
        "this is a multi-part message in mime format", "body{", ".htmlarea", "waveline", "font:10pt"};
    for (const char* marker : noise) {
        if (lower.contains(QLatin1String(marker)))
            return true;
    }
    return looksLikeMojibake(preview);
}

// "é" in UTF-8 is C3 A9 and reads as "Ã©" in Latin-1, which counts once for the "Ã"; the fourth
// such character makes the text suspect. Lower-case accented letters from U+00E0 up lie outside
// the ranges, so ordinary French text hardly counts.
bool looksLikeMojibake(const QString& text)
{
    // Compared as composed characters, so a decomposed letter counts too.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    int found = 0;
    for (const QChar c : composed) {
        const char16_t u = c.unicode();
        const bool inSet = (u >= 0x00C3 && u <= 0x00DF) || u == 0x00A3 || (u >= 0x00BA && u <= 0x00BE);
        if (inSet && ++found > 3)
            return true;
    }
    return false;
}

} // namespace MailDataScanner

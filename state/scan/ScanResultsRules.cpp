/*
 * Turns scan state, counts and message records into the texts, symbols and flags that the results
 * page lays out. The functions keep nothing between calls and, apart from rangeNotes, stand alone:
 * rangeNotes passes its counts on to either deletionSafetyBanner or partialMessagesNote. Most
 * facts about the system come in as parameters, but emptyState asks the platform itself for some
 * of its wording. HomeSelection is the one part with memory: its marked ids and its anchor carry
 * over from click to click until they are cleared.
 */
#include "state/scan/ScanResultsRules.h"

#include "platform/MailApplication.h"
#include "state/presence/OriginalPresence.h"

#include "platform/Localization.h"
#include "platform/Workspace.h"
#include "records/CorvaneFormatters.h"
#include "state/ArchiveAccountScope.h"
#include "state/VisibleMessages.h"
#include "state/YearSets.h"

#include <QFileInfo>

#include <algorithm>

namespace ScanResultsRules {

namespace {

// Counts in the banner's texts: grouped as the user's locale groups them.
QString localeCount(qint64 count)
{
    return CorvaneFormatters::groupedCount(count);
}

} // namespace

// ---------------------------------------------------------------------------
// Header

HeaderTexts header(const MailScanState& state, qsizetype messageCount, qint64 bytes, const QString& scanContext,
                   bool onMac, bool walkedFolders)
{
    // A running scan is answered first, so the message count and the bytes passed in are ignored
    // until it ends.
    if (state.isScanning())
        return {L("正在扫描"), L("正在扫描：") + scanContext, QStringLiteral("arrow.triangle.2.circlepath")};
    // Off the Mac the scan read a copy of the Mac's mail folder.
    const QString source = walkedFolders
        ? L("没有 Mail 索引，逐个文件夹找到的带附件邮件 · %lld 封 · ", static_cast<long long>(messageCount))
        : onMac ? L("来自 Apple Mail 本地扫描 · %lld 封 · ", static_cast<long long>(messageCount))
                : L("来自 Mac 上 Apple Mail 数据的副本 · %lld 封 · ", static_cast<long long>(messageCount));
    // Each variant of the source text ends in its own separator, which is why the size can be
    // appended directly.
    return {L("扫描结果"), source + CorvaneFormatters::byteCount(bytes), QStringLiteral("magnifyingglass")};
}

CountLine countLine(qsizetype markedCount, qsizetype visibleCount)
{
    // A plain click leaves exactly one id in HomeSelection, so one marked row counts as no
    // multi-selection: 1 marked of 40 visible shows just the 40, while 3 marked shows both
    // numbers.
    if (markedCount < 2)
        return {L("%lld 封", static_cast<long long>(visibleCount)), false};
    // The counts go in as text that is already grouped, although the placeholders have the form
    // used for numbers.
    return {L("已选 %lld · 共 %lld 封", {CorvaneFormatters::groupedCount(markedCount), CorvaneFormatters::groupedCount(visibleCount)}), true};
}

// ---------------------------------------------------------------------------
// Messages left out

QString partialMessagesNote(int partialMessages, bool onMac)
{
    if (partialMessages < 1)
        return {};
    if (onMac)
        return L("另有 %@ 封只下载了一部分，附件还在服务器上，没有列入扫描结果；"
                 "在 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，"
                 "Mail 就会把它们完整下载到这台电脑，再重新扫描、归档。",
                 localeCount(partialMessages));
    // The store is a copy of a Mac's: only the mail client there downloads
    // them, and only a new copy brings them here.
    return L("另有 %@ 封只下载了一部分，附件还在服务器上，没有列入扫描结果；"
             "在 Mac 上的 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，让 Mail 把它们完整下载，"
             "再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档。",
             localeCount(partialMessages));
}

// ---------------------------------------------------------------------------
// Deletion-safety banner

namespace {

// The years of the banner's first words: those of the filter within the scan
// range (all of the filter where none is), else the range itself.
QString rangeLabel(const QSet<int>& years, std::optional<int> lastYear)
{
    // An empty set means that no year filter is on, so the scan range alone names the years.
    if (years.isEmpty())
        return lastYear ? L("%lld 年及以前", {QString::number(*lastYear)}) : L("全部年份");
    // With the years 2019, 2021 and 2024 picked and a last year of 2021, only 2019 and 2021 are
    // named, because the counts beside the label stop at 2021.
    QSet<int> inRange;
    for (const int year : years)
        if (!lastYear || year <= *lastYear)
            inRange.insert(year);
    // A filter that lies wholly after the last year leaves nothing in range. The filter itself is
    // named then, since an empty set stands for "no filter" in this function.
    return YearSets::yearFilterLabel(inRange.isEmpty() ? years : inRange);
}

} // namespace

// The order of the checks decides the verdict: counts that are not current come first, then
// partial messages, then an empty local set, and only then is archived compared with local. Moving
// a later check up could show the green verdict where an earlier one forbids it.
BannerFacts deletionSafetyBanner(const DeletionSafetyStore::DeletionSafety& counts, const QSet<int>& years,
                                 bool current, std::optional<int> lastYear)
{
    const QString yearLabel = rangeLabel(years, lastYear);
    BannerFacts facts;
    // The server and partial lines are filled in before `current` is looked at, so they also stand
    // beside the checking verdict.
    if (counts.serverOnly >= 1)
        facts.serverLine
            = L("另有 %@ 封只在服务器上；按日期段删除会同步删除服务器邮件。", localeCount(counts.serverOnly));
    if (counts.partial >= 1)
        facts.partialLine = L("另有 %@ 封只下载了一部分，附件还在服务器上；按日期段删除会同步删除服务器邮件。",
                              localeCount(counts.partial));
    // Returning here keeps the archived and remaining figures out of the summary as well as
    // withholding the verdict.
    if (!current) {
        facts.verdict = BannerFacts::Verdict::checking;
        facts.symbol = QStringLiteral("clock.arrow.circlepath");
        facts.summary = L("%@：正在核对本地原件与归档副本…", yearLabel);
        facts.verdictLine = L("核对完成前请不要删除 Mail 原件。");
        return facts;
    }
    // Widened before subtracting and held at zero: 5 local and 7 archived give 0 remaining, not
    // -2.
    const qint64 remaining = std::max<qint64>(qint64(counts.local) - counts.archived, 0);
    facts.summary = L("%@：已完成归档 %@ 封，未归档 %@ 封",
                      {yearLabel, localeCount(counts.archived), localeCount(remaining)});
    if (counts.partial >= 1) {
        // Partial messages outrank a complete count: with 10 local, 10 archived and 1 partial the
        // summary says 0 remaining, yet the verdict is still notSafe.
        facts.verdict = BannerFacts::Verdict::notSafe;
        facts.symbol = QStringLiteral("exclamationmark.triangle.fill");
        facts.verdictLine = L("先让 Mail 把只下载了一部分的邮件完整下载，再重新扫描、归档，然后再处理 Mail 原件。");
    } else if (counts.local < 1) {
        // No local messages must be caught before the comparison below, because 0 local minus 0
        // archived is also 0 and would turn the banner green.
        facts.verdict = BannerFacts::Verdict::nothingLocal;
        facts.symbol = QStringLiteral("exclamationmark.triangle.fill");
        facts.verdictLine = L("当前筛选里没有本地下载邮件需要处理。");
    } else if (qint64(counts.local) - counts.archived <= 0) {
        // Reached only with current counts, no partial messages, at least one local message and no
        // fewer archived than local.
        facts.verdict = BannerFacts::Verdict::safe;
        facts.symbol = QStringLiteral("checkmark.shield.fill");
        facts.verdictLine = L("本地原件都有 .eml 副本；确认后应通过 Apple Mail 移到废纸篓。");
    } else {
        facts.verdict = BannerFacts::Verdict::notSafe;
        facts.symbol = QStringLiteral("exclamationmark.triangle.fill");
        facts.verdictLine = L("先完成剩余邮件归档，再处理 Mail 原件。");
    }
    return facts;
}

RangeNotes rangeNotes(const DeletionSafetyStore::DeletionSafety& inRange, const QSet<int>& years,
                      std::optional<int> lastYear, bool current, bool withBanner, bool onMac)
{
    RangeNotes notes;
    // Just one of the two fields is filled. `onMac` matters only to the note, as the banner's
    // texts do not depend on it.
    if (withBanner)
        notes.banner = deletionSafetyBanner(inRange, years, current, lastYear);
    else
        notes.partialNote = partialMessagesNote(inRange.partial, onMac);
    return notes;
}

// ---------------------------------------------------------------------------
// Empty states

EmptyStateFacts emptyState(const MailScanState& state, qint64 scannedCount, bool hasUnfilteredResults,
                           bool failureIsYearRangeInfo, bool accessDenied, bool canOpenSettings)
{
    using Action = EmptyStateButton::Action;
    const EmptyStateButton rescan{Action::scan, L("重新扫描"), QStringLiteral("arrow.clockwise"), {}, false};
    EmptyStateFacts facts;
    // Every case writes only what differs from the defaults of EmptyStateFacts, so a case that
    // leaves `top` alone shows a bare symbol.
    switch (state.kind()) {
    case MailScanState::Case::scanning:
        facts.top = EmptyStateFacts::Top::progress;
        facts.title = L("正在扫描邮件…");
        // An empty scan text leaves the optional unset, so the page can tell "no text" from a text
        // to lay out.
        if (!state.text().isEmpty())
            facts.text = state.text();
        break;
    case MailScanState::Case::failed:
        facts.text = state.text();
        // Checked ahead of `accessDenied`, so a year range without mail never leads to the
        // permission buttons, whatever that flag says.
        if (failureIsYearRangeInfo) {
            facts.symbol = QStringLiteral("calendar.badge.exclamationmark");
            facts.tint = EmptyStateFacts::Tint::secondary;
            facts.title = L("没有找到该年份的邮件");
            facts.buttonRows = {{rescan}};
        } else {
            facts.symbol = QStringLiteral("exclamationmark.triangle");
            facts.tint = EmptyStateFacts::Tint::orange;
            facts.title = L("扫描失败");
            // No store, or an empty or damaged index: no permission would help.
            if (!accessDenied) {
                facts.buttonRows = {{rescan}};
                break;
            }
            // No privacy settings to open, no permission list to add the app
            // to: the folder's own permissions decide.
            if (!canOpenSettings) {
                facts.buttonRows = {{rescan}};
                const QString hint = L("请确认当前用户可以读取 Mail 数据文件夹，然后重新扫描。");
                // The text was set at the top of this case, so it can be dereferenced here. The
                // hint goes on a line of its own below the failure's text, or stands alone when
                // that is empty.
                facts.text = facts.text->isEmpty() ? hint : *facts.text + u'\n' + hint;
                break;
            }
            // Left for the one combination where access is denied and the system has settings to
            // open. The two permission buttons share the first row and the new scan gets the
            // second.
            facts.buttonRows = {{{Action::openSettings, L("打开权限设置"), QStringLiteral("lock.shield"),
                                  L("打开 macOS 完全磁盘访问权限设置"), true},
                                 {Action::revealApp, L("显示本 App"), QStringLiteral("app.dashed"),
                                  Platform::namingFileManager(L("在 Finder 中定位当前 App，便于加入权限列表")), true}},
                                {rescan}};
        }
        break;
    case MailScanState::Case::finished:
        // There are messages but the filter hides them, so no button is offered: the remedy is in
        // the filter, not in a new scan.
        if (hasUnfilteredResults) {
            facts.symbol = QStringLiteral("magnifyingglass");
            facts.tint = EmptyStateFacts::Tint::secondary;
            facts.title = L("没有符合筛选条件的邮件");
            facts.text = L("尝试清除搜索关键字或调整筛选条件。");
        } else {
            facts.top = EmptyStateFacts::Top::badge;
            facts.symbol = QStringLiteral("checkmark.circle.fill");
            facts.tint = EmptyStateFacts::Tint::green;
            facts.title = L("未发现邮件");
            if (scannedCount > 0)
                facts.text = L("已扫描 %lld 封邮件，当前时间范围内没有可显示的邮件。", static_cast<long long>(scannedCount));
            // A copy, because `rescan` is const; only this state adds a help text to it.
            EmptyStateButton button = rescan;
            button.help
                = Platform::hasMailApplication() ? L("重新扫描本机 Mail 邮件") : L("重新扫描 Mac 上 Mail 数据的副本");
            facts.buttonRows = {{button}};
        }
        break;
    case MailScanState::Case::idle:
        facts.top = EmptyStateFacts::Top::badge;
        facts.symbol = QStringLiteral("mail.stack");
        facts.tint = EmptyStateFacts::Tint::accent;
        facts.title = L("还没有扫描结果");
        if (Platform::hasMailApplication()) {
            facts.text = L("App 会自动读取本机 Mail 历史邮件，并按邮箱与年份列出。");
            facts.buttonRows
                = {{{Action::scan, L("开始扫描"), QStringLiteral("mail.stack"), L("开始扫描本机 Mail 邮件"), true}}};
        } else {
            facts.text = L("App 会自动读取 Mac 上 Mail 数据的副本，并按邮箱与年份列出。");
            facts.buttonRows = {{{Action::scan, L("开始扫描"), QStringLiteral("mail.stack"),
                                  L("开始扫描 Mac 上 Mail 数据的副本"), true}}};
        }
        break;
    }
    return facts;
}

// ---------------------------------------------------------------------------
// Message row

MessageRowTexts messageRowTexts(const MailMessageRecord& message)
{
    MessageRowTexts texts;
    texts.subject = message.subject;
    texts.date = message.formattedDate();
    texts.sender = message.sender;
    if (!message.attachments.isEmpty())
        texts.attachmentCount = L("%lld", static_cast<long long>(message.attachments.size()));
    texts.mailbox = MailboxDisplayName::string(message.mailbox);
    texts.age = message.ageText();
    texts.size = CorvaneFormatters::byteCount(message.messageSize);
    return texts;
}

// ---------------------------------------------------------------------------
// Message detail

QList<Tag> detailTags(const MailMessageRecord& message, bool isTransferred)
{
    // The mailbox and size tags are always present and the other two are conditional, so the list
    // holds two to four tags in a fixed order.
    QList<Tag> tags{{MailboxDisplayName::string(message.mailbox), QStringLiteral("mail.stack")}};
    if (!message.attachments.isEmpty())
        tags.append({L("含附件"), QStringLiteral("paperclip")});
    tags.append({L("邮件大小 ") + CorvaneFormatters::byteCount(message.messageSize), QStringLiteral("doc")});
    if (isTransferred)
        tags.append({L("已归档"), QStringLiteral("archivebox.fill")});
    return tags;
}

bool offersOpenInMail(bool isTransferred, bool canOpen)
{
    return !isTransferred && canOpen;
}

// The missing mail client is reported before the file is considered, so such a system gets its
// reason at once instead of the silent state of a pending search.
OpenInMailButton openInMailButton(bool hasMailApplication, std::optional<bool> fileFound)
{
    if (!hasMailApplication)
        return {false, OriginalPresence::noMailApplicationReason()};
    // This tests whether there is an answer yet; the check after it tests the answer itself.
    // Merging them would report a file as gone while it is still being looked for.
    if (!fileFound)
        return {false, QString()};
    if (!*fileFound)
        return {false, L("这封邮件的原文文件已不在 Mail 数据目录中（可能已被 Mail 移动或删除）。重新扫描后再试。")};
    return {};
}

QString attachmentsTitle(qsizetype count)
{
    return L("附件（%lld）", static_cast<long long>(count));
}

QString attachmentIcon(const QString& fileName)
{
    // Folders are cut off first, so a dot in a folder name is not taken for an extension:
    // "v1.2/README" has none and gets the general symbol.
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only what follows the last dot counts, in lower case: "backup.tar.GZ" gives "gz" and so the
    // archive symbol. A name ending in a dot gives an empty extension.
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    struct Row {
        std::initializer_list<const char*> extensions;
        const char* symbol;
    };
    // The comparison is exact against a lower-cased extension, so new entries must be written in
    // lower case and without the dot.
    static const Row rows[] = {
        {{"pdf"}, "doc.richtext"},
        {{"jpg", "jpeg", "png", "heic", "gif", "tiff", "bmp"}, "photo"},
        {{"zip", "rar", "7z", "gz", "dmg"}, "archivebox"},
        {{"xls", "xlsx", "numbers", "csv"}, "tablecells"},
        {{"ppt", "pptx", "key"}, "rectangle.on.rectangle"},
        {{"doc", "docx", "pages"}, "doc.text"},
    };
    if (!extension.isEmpty())
        for (const Row& row : rows)
            for (const char* candidate : row.extensions)
                if (extension == QLatin1String(candidate))
                    return QString::fromLatin1(row.symbol);
    return QStringLiteral("doc");
}

ArchivedCopyFacts archivedCopy(const std::optional<ArchiveLocation>& location)
{
    ArchivedCopyFacts facts;
    if (!location) {
        // A copy whose root is no known location counts as reachable.
        facts.symbol = QStringLiteral("archivebox");
        return facts;
    }
    facts.symbol = location->symbol();
    facts.locationName = location->displayName;
    facts.reachable = location->isConnected;
    if (!facts.reachable) {
        // Being disconnected is checked before the kind, so a cloud location that is not connected
        // gets this note and not the cloud one. A connected location of another kind keeps
        // Note::none.
        facts.note = ArchivedCopyFacts::Note::unreachable;
        facts.noteText = L("归档位置未连接（U 盘 / 外置盘未插入，或云盘暂不可用），请连接后再打开。");
    } else if (location->kind == ArchiveLocation::Kind::cloud) {
        facts.note = ArchivedCopyFacts::Note::cloud;
        facts.noteText = L("从云盘打开。若该邮件已被卸载且当前离线，系统会尝试联网下载。");
    }
    return facts;
}

// The three checks are independent and keep their order. An archived message with neither of the
// other traits still yields one line, so a caller cannot take a non-empty list as the reason to
// show the box.
QList<HintLine> mailVisibilityHints(const MailMessageRecord& message, bool isTransferred)
{
    QList<HintLine> lines;
    if (isTransferred)
        lines.append({QStringLiteral("archivebox.fill"), L("已归档"),
                      L("这封邮件已被完整备份为 .eml（在“归档库”里可用系统打开查看）。原邮件未被改动；确认备份无误后，再通过 Apple Mail 移到废纸篓。")});
    if (message.importedMailbox())
        lines.append({QStringLiteral("tray.and.arrow.down"), L("这是导入邮箱里的邮件"),
                      L("在 Apple Mail 搜索时请切到“所有邮箱”，或先选中“%@”邮箱再搜索。只搜“收件箱”通常找不到这类本地导入邮件。",
                        MailboxDisplayName::string(message.mailbox))});
    if (message.hasDuplicateMessageFiles())
        lines.append({QStringLiteral("doc.on.doc"),
                      L("发现 %lld 份同 Message-ID 邮件文件", static_cast<long long>(message.duplicateMessageFileCount())),
                      L("这些邮件记录指向同一个 Message-ID，但文件内容可能已因归档、迁移测试或 Mail 索引重建而不完全相同。如果 Mail“所有邮箱”也搜不到，先用去掉“回复/Re:”前缀的主题搜索；仍无结果时，在 Mail 里选中对应邮箱后执行“邮箱 > 重建”。App 不会自动删除或改写 Mail 数据。")});
    return lines;
}

// ---------------------------------------------------------------------------
// The page's marking of rows

void HomeSelection::click(const VisibleMessages& visible, const QString& id, bool shift, bool command)
{
    // Shift wins over command when both are held. Without an anchor a shift click falls through
    // and acts as a command click or a plain one.
    if (shift && m_anchor) {
        qsizetype anchor = -1;
        qsizetype clicked = -1;
        // Both rows are looked up by id on each click, since only the anchor's id is kept and its
        // position may have changed. The loop stops once both are found.
        for (qsizetype i = 0; i < visible.size() && (anchor < 0 || clicked < 0); ++i) {
            const QString& rowID = visible.at(i).id;
            if (anchor < 0 && rowID == *m_anchor)
                anchor = i;
            if (clicked < 0 && rowID == id)
                clicked = i;
        }
        // The range replaces earlier marks and the anchor stays put: with the anchor at row 2, a
        // shift click on row 5 marks 2 to 5, and another on row 0 then marks 0 to 2.
        m_ids.clear();
        // If either row is not in the visible list there is no range to span, so just the clicked
        // id is marked.
        if (anchor < 0 || clicked < 0) {
            m_ids.insert(id);
            return;
        }
        for (qsizetype i = std::min(anchor, clicked); i <= std::max(anchor, clicked); ++i)
            m_ids.insert(visible.at(i).id);
        return;
    }
    if (command) {
        // remove() returns false for an id that was not marked, which makes this a toggle.
        if (!m_ids.remove(id))
            m_ids.insert(id);
        // The anchor moves here even when the click took the mark away, so the next shift click
        // starts from this row.
        m_anchor = id;
        return;
    }
    m_ids = {id};
    m_anchor = id;
}

// The anchor goes too; otherwise the next shift click would span a range from a row picked before
// the list changed.
void HomeSelection::clear()
{
    m_ids.clear();
    m_anchor.reset();
}

bool HomeSelection::isMarked(const QString& id, const std::optional<QString>& selectedMessageID) const
{
    // The selected message is tinted only while nothing is marked. Once there are marks they alone
    // decide, so a selected row that a command click has just unmarked is not tinted while others
    // remain marked.
    if (m_ids.isEmpty())
        return selectedMessageID && *selectedMessageID == id;
    return m_ids.contains(id);
}

} // namespace ScanResultsRules

/*
 * Works out which years of an account group can be offered for deletion in the mail client, and
 * writes the smart mailbox steps and warnings for them. eligibility() first decides whether a
 * group is one account that a mailbox rule can single out, and offeredYears() picks the years.
 * runs() joins these into unbroken spans, each of which becomes one smart mailbox with a name and
 * a date condition in steps(). yearHolds() gathers why years with mail are held, and
 * leftOutNotice() turns that into a warning about the years outside the spans. All functions work
 * from their arguments and keep no state.
 */
#include "state/overview/SmartMailboxGuide.h"

#include "platform/Localization.h"
#include "records/MessageYear.h"
#include "state/overview/ArchivedOverview.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace SmartMailboxGuide {

using ArchivedOverview::YearHold;

namespace {

// Bare digits through QString::number, without the grouping mark a localized number could get:
// 2019, not 2,019.
QStringList plainYears(const QList<int>& years)
{
    QStringList texts;
    for (int year : years)
        texts << QString::number(year);
    return texts;
}

// The accounts of a group's folders, as the statistics count them.
QSet<QString> statisticsPrefixes(const ArchivedOverview::Group& group)
{
    // A set, because folders of one account, or accounts counted under one prefix, would otherwise
    // have their statistics added more than once in yearHolds().
    QSet<QString> prefixes;
    for (const ArchivedOverview::YearGroup& year : group.years)
        for (const ArchivedOverview::FolderRow& folder : year.folders)
            prefixes.insert(ArchivedOverview::statisticsPrefix(folder.accountPrefix));
    return prefixes;
}

// The kinds of mail that hold a year, as they qualify "的邮件": "只在服务器上、
// 只下载了一部分或没归档". Only the kinds: the years of one sentence share
// them, not their counts.
QString heldMail(const ArchivedOverview::YearHold& hold)
{
    // The order of the checks fixes the order of the words, so equal kinds give equal strings;
    // leftOutNotice() groups years by comparing them.
    QStringList kinds;
    if (hold.serverOnly >= 1)
        kinds << L("只在服务器上");
    if (hold.partial >= 1)
        kinds << L("只下载了一部分");
    if (hold.unarchived >= 1)
        kinds << L("没归档");
    if (hold.copiesGone >= 1)
        kinds << L("归档副本现在找不到");
    if (hold.unscanned >= 1)
        kinds << L("没扫描过");
    if (hold.unconfirmed >= 1)
        kinds << L("没能和 Mail 里的原件对上");
    if (hold.undated >= 1)
        kinds << L("没有日期");
    // Mail is there and nothing known holds it: it is not known to be safe.
    if (kinds.isEmpty())
        return L("没确认能删");
    if (kinds.size() == 1)
        return kinds.first();
    // The last kind is joined with "或" and the others with "、": three kinds A, B, C become
    // "A、B或C", two become "A或B".
    const QString last = kinds.takeLast();
    return kinds.join(L("、")) + L("或") + last;
}

} // namespace

QString Target::id() const
{
    // The years go in as they are held, so the same years in another order make another id; 2019
    // and 2020 of account A give "A#2019,2020".
    return accountName + u'#' + plainYears(years).join(u',');
}

// Sorts, drops duplicates, then stretches the last run while the next year follows on directly:
// 2021, 2018, 2019, 2019 become 2018–2019 and 2021–2021. An empty list gives no runs.
QList<Run> runs(const QList<int>& years)
{
    QList<int> sorted = years;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QList<Run> result;
    for (int year : sorted) {
        if (!result.isEmpty() && result.last().last + 1 == year)
            result.last().last = year;
        else
            result.append({year, year});
    }
    return result;
}

// Lists the gaps between runs, never years before the first or after the last: 2018, 2021, 2022
// leave out 2019 and 2020. A single run, or none, has no gap, as the loop starts at the second
// run.
QList<int> yearsLeftOut(const QList<int>& years)
{
    const QList<Run> all = runs(years);
    QList<int> left;
    for (qsizetype i = 1; i < all.size(); ++i)
        for (int year = all.at(i - 1).last + 1; year < all.at(i).first; ++year)
            left.append(year);
    return left;
}

QString suggestedName(const Run& run)
{
    if (run.first == run.last)
        return L("可删除·%@", QString::number(run.first));
    return L("可删除·%@–%@", {QString::number(run.first), QString::number(run.last)});
}

QString conditionText(const QString& accountName, const Run& run)
{
    // The upper bound is January 1 of the year after the run, so that its last year is covered to
    // the end: 2019–2021 gives 2019 and 2022.
    return L("「账号」是「%@」；并「收到日期」在 %@ 年 1 月 1 日之后、在 %@ 年 1 月 1 日之前。",
             {accountName, QString::number(run.first), QString::number(run.last + 1)});
}

QString yearsText(const QList<int>& years)
{
    return plainYears(years).join(QStringLiteral(" · "));
}

// Returns an empty text when no year is offered or none is left out. Years without an entry in the
// holds are not mentioned, even when they lie in a gap.
QString leftOutNotice(const QList<int>& years, const QHash<int, ArchivedOverview::YearHold>& holds,
                      const QSet<int>& shownYears)
{
    if (years.isEmpty())
        return {};
    // Returns iterators, which can be dereferenced only because an empty list has already returned
    // above.
    const auto [first, last] = std::minmax_element(years.cbegin(), years.cend());
    // The years of mail the guide does not take between its runs, and those
    // before or after them that the sheet shows beside the guide all the
    // same. Mail without a date is in no year a smart mailbox takes.
    QList<int> left;
    for (auto it = holds.cbegin(); it != holds.cend(); ++it) {
        const int year = it.key();
        if (year == MessageYear::none || years.contains(year))
            continue;
        // With 2018 and 2021 offered, a held 2019 is named because it lies between them, and a
        // held 2023 only if the sheet shows it.
        if ((year > *first && year < *last) || shownYears.contains(year))
            left.append(year);
    }
    // The holds come from a hash in no set order; sorting gives a steady text and lets the groups
    // below form by their first year.
    std::sort(left.begin(), left.end());
    if (left.isEmpty())
        return {};
    // Years held for the same reasons, in the order of their first year.
    QList<std::pair<QString, QList<int>>> groups;
    for (const int year : std::as_const(left)) {
        const QString reasons = heldMail(holds.value(year));
        // A year joins the group with the same wording even when others lie between: if 2019 and
        // 2021 share a reason and 2020 has another, the groups are 2019 with 2021, then 2020.
        const auto group
            = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == reasons; });
        if (group == groups.end())
            groups.append({reasons, {year}});
        else
            group->second.append(year);
    }
    const QString all = plainYears(left).join(QStringLiteral("、"));
    // One shared reason needs only one sentence, whose wording differs for a single year and
    // several; with more reasons each group gets its own clause.
    if (groups.size() == 1)
        return L("%@ 年不在范围内：%@还有%@的邮件，不要在 Mail 里删除它们。",
                 {all, left.size() == 1 ? L("这一年") : L("这些年份"), groups.first().first});
    QStringList parts;
    for (const auto& [reasons, held] : std::as_const(groups))
        parts << L("%@ 年还有%@的邮件", {plainYears(held).join(QStringLiteral("、")), reasons});
    return L("%@ 年不在范围内：%@，不要在 Mail 里删除这些年份的邮件。", {all, parts.join(L("；"))});
}

QString intro(bool onMac)
{
    if (onMac)
        return L(
            "这些邮件都已备份到归档库。在 Apple Mail 里建一个「智能邮箱」把它们集中起来，就能一次全选删除、清空废纸篓，"
            "把本机空间释放出来。");
    return L("这些邮件都已备份到归档库。在 Mac 上的 Apple Mail 里建一个「智能邮箱」把它们集中起来，就能一次全选删除、"
             "清空废纸篓，把 Mac 上的空间释放出来。");
}

QSet<int> shownYears(const ArchivedOverview::Group& group)
{
    QSet<int> shown;
    for (const ArchivedOverview::YearGroup& year : group.years)
        shown.insert(year.year);
    return shown;
}

QList<Step> steps(const Target& target, bool onMac)
{
    const QList<Run> all = runs(target.years);
    QList<Step> result;
    // One run, or none, is told as a single mailbox; more runs each need their own, since one date
    // range across the gaps would take in the years left out.
    if (all.size() <= 1) {
        // value(0) gives a default Run when the target has no years, where first() would need an
        // element.
        const Run run = all.value(0);
        result << Step {1, L("新建智能邮箱"), L("打开 Apple Mail，顶部菜单栏选「邮箱」→「新建智能邮箱…」。")}
               << Step {2, L("命名"), L("名字随意，比如「%@」。", suggestedName(run))}
               << Step {3, L("设置条件（选「符合以下全部条件」）"), conditionText(target.accountName, run)}
               << Step {4, L("全选并删除"), L("点「好」后，打开左侧这个智能邮箱 → 按 ⌘A 全选 → 删除。")};
    } else {
        QStringList names;
        QStringList conditions;
        for (const Run& run : all) {
            names << L("「%@」", suggestedName(run));
            // The mailbox name comes before each condition, so that the lines of step 3 can be
            // matched with the names suggested in step 2.
            conditions << L("「%@」：%@", {suggestedName(run), conditionText(target.accountName, run)});
        }
        // The count is cast because %lld takes a long long, while size() returns qsizetype.
        result << Step {1, L("新建智能邮箱"),
                        L("这些年份不连续，每段连续的年份各建一个智能邮箱，共 %lld 个：打开 Apple "
                          "Mail，顶部菜单栏选「邮箱」→「新建智能邮箱…」。",
                          static_cast<long long>(all.size()))}
               << Step {2, L("命名"), L("名字随意，比如%@。", names.join(QStringLiteral("、")))}
               << Step {3, L("设置条件（选「符合以下全部条件」）"), conditions.join(u'\n')}
               << Step {4, L("全选并删除"), L("点「好」后，逐个打开左侧这些智能邮箱 → 按 ⌘A 全选 → 删除。")};
    }
    // The mail client's command erases everything deleted, not only what this
    // guide's smart mailbox held: mail deleted earlier, archived or not, goes
    // with it for good.
    const QString erased = onMac ? L("菜单「邮箱」→「清除已删除的邮件」，本机空间就释放了。")
                                 : L("菜单「邮箱」→「清除已删除的邮件」，Mac 上的空间就释放了。");
    result << Step {5, L("清空废纸篓，释放空间"),
                    erased
                        + L("注意：这会永久清除 Mail 里所有已删除的邮件，不只是这个智能邮箱里的——废纸篓里原有的邮件，"
                            "不论归档与否，都会一起清除。里面有要留的，先移出废纸篓。")};
    return result;
}

OpenMailButton openMailButton(bool hasMailApplication)
{
    if (hasMailApplication)
        return {};
    return {false, L("这台电脑上没有 Apple Mail：请在 Mac 上打开 Mail，按这里的步骤建立智能邮箱。")};
}

// Accepts a group only if its folders come from exactly one account that the mail client knows and
// that is not its local store. Every other case returns the same refusal with its explanation;
// acceptance returns the group's title and no text.
Eligibility eligibility(const ArchivedOverview::Group& group, const QList<MailDataScanner::MailAccount>& accounts)
{
    const Eligibility refused {
        std::nullopt,
        L("「%@」不是 Mail 里的单个账号，智能邮箱无法按账号圈定它的邮件。请在 Mail 里按文件夹逐个核对后再删除。",
          group.title)};
    if (!group.key.startsWith(QLatin1String("mail-account:")))
        return refused;
    QSet<QString> prefixes;
    for (const ArchivedOverview::YearGroup& year : group.years)
        for (const ArchivedOverview::FolderRow& folder : year.folders)
            prefixes.insert(folder.accountPrefix);
    // Also refuses a group without folders, which has no prefix, so the dereference below has an
    // element.
    if (prefixes.size() != 1)
        return refused;
    const QString prefix = *prefixes.cbegin();
    // A prefix that the statistics count under another one does not stand for an account of its
    // own here.
    if (ArchivedOverview::statisticsPrefix(prefix) != prefix)
        return refused;
    const auto account = std::find_if(accounts.cbegin(), accounts.cend(),
                                      [&](const MailDataScanner::MailAccount& a) { return a.urlPrefix == prefix; });
    if (account == accounts.cend() || account->isLocalStore)
        return refused;
    return {group.title, {}};
}

// Gathers years from the presence results, the holds and the statistics, so it can include years
// the group has no row for, such as one whose mail was never archived.
QSet<int> yearsWithMail(const ArchivedOverview::Group& group, const ArchivedOverview::Figures& figures,
                        const ArchivedOverview::StatusInputs& inputs)
{
    QSet<int> years;
    // A year the figures hold back holds mail there, or may: originals not
    // matched yet are not known to be gone.
    for (const ArchivedOverview::YearGroup& year : group.years)
        if (figures.yearPresence.value(year.key).present >= 1 || figures.yearHolds.contains(year.key))
            years.insert(year.year);
    for (const QString& prefix : statisticsPrefixes(group)) {
        // The map can be absent for an account, which then adds no scanned years; its undownloaded
        // counts are still looked at.
        if (const auto scanned = ArchivedOverview::yearMap(inputs.mailAccountYearStats, prefix))
            for (auto it = scanned->cbegin(); it != scanned->cend(); ++it)
                if (it.value() >= 1)
                    years.insert(it.key());
        const QHash<int, qint64> undownloaded = inputs.undownloadedYearCountsByAccount.value(prefix);
        for (auto it = undownloaded.cbegin(); it != undownloaded.cend(); ++it)
            if (it.value() >= 1)
                years.insert(it.key());
    }
    return years;
}

// Gives each year with mail an entry, starting from the figures' hold and raising three of its
// counts to what the statistics of the group's accounts say. The remaining counts stay as the
// figures had them.
QHash<int, YearHold> yearHolds(const ArchivedOverview::Group& group, const ArchivedOverview::Figures& figures,
                               const ArchivedOverview::StatusInputs& inputs)
{
    const QSet<QString> prefixes = statisticsPrefixes(group);
    QHash<int, YearHold> holds;
    for (const int year : yearsWithMail(group, figures, inputs)) {
        const auto shown = std::find_if(group.years.cbegin(), group.years.cend(),
                                        [year](const ArchivedOverview::YearGroup& y) { return y.year == year; });
        // A year without a row, or one the figures do not hold, starts from an empty hold and
        // relies on the statistics below.
        YearHold hold = shown == group.years.cend() ? YearHold {} : figures.yearHolds.value(shown->key);
        // The mail the mail client would delete with the year, whether or not
        // the figures judged a folder of it.
        YearHold mail;
        for (const QString& prefix : std::as_const(prefixes)) {
            const qint64 partial = ArchivedOverview::partialCount(inputs, prefix, year);
            // The partial messages are taken out of the indexed-only count so that they fall under
            // one kind: 12 indexed only, 5 of them partial, count as 7 on the server and 5
            // partial.
            mail.serverOnly += ArchivedOverview::indexedOnlyCount(inputs, prefix, year) - partial;
            mail.partial += partial;
            if (const auto unbacked = ArchivedOverview::yearMap(inputs.unbackedAccountYearStats, prefix))
                mail.unarchived += unbacked->value(year, 0);
        }
        // The larger count, not the sum, because both sources can count the same messages: 3 from
        // the figures and 5 from the statistics give 5, not 8.
        hold.serverOnly = std::max(hold.serverOnly, mail.serverOnly);
        hold.partial = std::max(hold.partial, mail.partial);
        hold.unarchived = std::max(hold.unarchived, mail.unarchived);
        // Entered even with every count at zero; heldMail() then says the mail is not confirmed as
        // deletable, rather than the year going unmentioned.
        holds.insert(year, hold);
    }
    return holds;
}

QList<int> offeredYears(const ArchivedOverview::Group& group, const ArchivedOverview::Figures& figures,
                        const ArchivedOverview::Gates& gates, bool figuresCurrent)
{
    // Figures behind their inputs could still call a year cleanable that no longer is, so nothing
    // is offered until they catch up.
    if (!figuresCurrent)
        return {};
    QList<int> offered;
    for (const int year : figures.cleanableYears.value(group.key)) {
        const auto shown = std::find_if(group.years.cbegin(), group.years.cend(),
                                        [year](const ArchivedOverview::YearGroup& y) { return y.year == year; });
        // Being listed as cleanable is not enough: the year needs a row in this group, and its
        // status under the gates passed in must be cleanable as well, so the guide offers no year
        // whose row says otherwise.
        if (shown != group.years.cend()
            && ArchivedOverview::shownYearStatus(*shown, figures.folderStatus, gates)
                == ArchivedOverview::RowStatus::cleanable)
            offered.append(year);
    }
    return offered;
}

} // namespace SmartMailboxGuide

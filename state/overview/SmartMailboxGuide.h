#pragma once

#include "records/MailAccount.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace ArchivedOverview {
struct Group;
struct Figures;
struct Gates;
struct StatusInputs;
struct YearHold;
}

// The guide that leads the user through deleting archived originals in the
// mail client with a smart mailbox. The mail client's smart mailbox takes
// one date range per mailbox, so cleanable years with a gap between them
// get one mailbox per run of consecutive years: a single range would also
// take the years between, whose mail is not safely archived.
namespace SmartMailboxGuide {

struct Target {
    QString accountName;
    QList<int> years; // ascending, distinct, all above 0

    // accountName "#" the years joined with ",".
    QString id() const;
    bool operator==(const Target&) const = default;
};

// Consecutive years, first to last.
struct Run {
    int first = 0;
    int last = 0;
    bool operator==(const Run&) const = default;
};

QList<Run> runs(const QList<int>& years);
// Years between the smallest and the largest that are not in the list.
QList<int> yearsLeftOut(const QList<int>& years);

// "可删除·2021" or "可删除·2019–2021".
QString suggestedName(const Run& run);
// The condition to enter for one run: the account, and received from
// 1 January of its first year until before 1 January after its last.
QString conditionText(const QString& accountName, const Run& run);
// The years as the summary card shows them: "2018 · 2020".
QString yearsText(const QList<int>& years);
// Names the years the guide leaves out that hold mail in the mail client
// (the years of `holds` not in `years`): those between its runs, and those
// before the first or after the last that the sheet shows (`shownYears`),
// each with the reasons that hold it: years held for the same reasons are
// named together. A year left out that holds no mail needs no warning. Empty
// when there is none to name.
QString leftOutNotice(const QList<int>& years, const QHash<int, ArchivedOverview::YearHold>& holds,
                      const QSet<int>& shownYears = {});
// The years a group's sheet shows.
QSet<int> shownYears(const ArchivedOverview::Group& group);

// The sheet's first words. Off the Mac (`onMac` false) the mail client and
// the room it frees are the Mac's, not this machine's.
QString intro(bool onMac = true);

struct Step {
    int number = 0;
    QString title;
    QString detail;
};
QList<Step> steps(const Target& target, bool onMac = true);

// The footer's "打开 Mail": where the mail client is at hand it opens it;
// elsewhere it stays in its place, disabled, and says why.
struct OpenMailButton {
    bool enabled = true;
    QString reason; // empty while enabled
    bool operator==(const OpenMailButton&) const = default;
};
OpenMailButton openMailButton(bool hasMailApplication);

// The account the guide may name for a group of the overview: only a group
// that stands for exactly one mail account of the mail client (every folder
// carries that account's prefix, and the account is no local store).
// Otherwise, why not.
struct Eligibility {
    std::optional<QString> accountName;
    QString refusal;
};
Eligibility eligibility(const ArchivedOverview::Group& group, const QList<MailDataScanner::MailAccount>& accounts);

// The years in which the mail client holds mail of the group's accounts:
// scanned on this machine, only on the server, archived with the original
// still there, or held back by the figures for any reason.
QSet<int> yearsWithMail(const ArchivedOverview::Group& group, const ArchivedOverview::Figures& figures,
                        const ArchivedOverview::StatusInputs& inputs);

// What holds each of those years: the year's hold in the figures, and the
// mail of the group's accounts in that year that is not archived or not on
// this machine in full (a year with nothing archived has no hold in the
// figures, yet its mail must stay). A year nothing known holds gets an
// empty hold.
QHash<int, ArchivedOverview::YearHold> yearHolds(const ArchivedOverview::Group& group,
                                                 const ArchivedOverview::Figures& figures,
                                                 const ArchivedOverview::StatusInputs& inputs);

// The years of a group the guide is offered for: its cleanable years, only
// from figures of the current library and the current check, and only those
// whose rows show "可清理" now.
QList<int> offeredYears(const ArchivedOverview::Group& group, const ArchivedOverview::Figures& figures,
                        const ArchivedOverview::Gates& gates, bool figuresCurrent);

} // namespace SmartMailboxGuide

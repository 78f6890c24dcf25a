#include "state/CorvaneViewModel.h"

QList<YearStat> CorvaneViewModel::yearStats() { return {}; }
QList<YearStat> CorvaneViewModel::localYearStats() { return {}; }
QList<AccountYearStatGroup> CorvaneViewModel::accountYearStats() { return {}; }
QList<AccountYearStatGroup> CorvaneViewModel::unbackedAccountYearStats() { return {}; }
QList<AccountYearStatGroup> CorvaneViewModel::mailAccountYearStats() { return {}; }
CorvaneViewModel::MessageTotals CorvaneViewModel::localMessageSummary() { return {}; }
CorvaneViewModel::MessageTotals CorvaneViewModel::mailMessageSummary() { return {}; }
QList<SpaceAccountUsage> CorvaneViewModel::spaceUsage() { return {}; }
qint64 CorvaneViewModel::spaceUsageLocalTotalBytes() { return 0; }
QList<YearStat> CorvaneViewModel::computeYearStats(const QList<MailMessageRecord>&) { return {}; }
QList<AccountYearStatGroup> CorvaneViewModel::computeAccountYearStats(const QList<MailMessageRecord>&, const QList<MailDataScanner::MailAccount>&) { return {}; }
std::pair<QString, QString> CorvaneViewModel::spaceSenderParts(const QString&) { return {}; }

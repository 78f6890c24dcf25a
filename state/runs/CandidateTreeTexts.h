#pragma once

#include <QString>
#include <QtGlobal>

// The texts of the candidate tree's rows, shared by its item model and the
// archiving page.
namespace CandidateTreeTexts {

QString formattedCount(qint64 count);       // with the locale's digit grouping
QString folderCountText(qsizetype folders); // "3 个文件夹"
QString messageCountText(qint64 count);     // "1,234 封"
QString yearBadgeHelp(bool selected);
QString folderBadgeHelp(bool selected);
// A folder of a year ticked as a whole.
QString includedFolderBadgeHelp();
// A year row's own help: it opens or closes the year's folders.
QString disclosureHelp(bool expanded);

} // namespace CandidateTreeTexts

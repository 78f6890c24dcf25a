/*
 * Orders two texts by composing both and walking their code points up to the first difference.
 */
#include "records/TextOrder.h"

#include <QList>

#include <algorithm>

namespace TextOrder {

int compare(const QString& a, const QString& b)
{
    const QString left = a.normalized(QString::NormalizationForm_C);
    const QString right = b.normalized(QString::NormalizationForm_C);
    const QList<uint> x = left.toUcs4();
    const QList<uint> y = right.toUcs4();
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    // One text begins with the other here; the shorter comes first, "Box" before "Box 2".
    if (x.size() == y.size())
        return 0;
    return x.size() < y.size() ? -1 : 1;
}

} // namespace TextOrder

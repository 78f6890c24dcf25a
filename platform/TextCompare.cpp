#include "platform/TextCompare.h"

#include <QCollator>
#include <QLocale>

namespace Platform {

int localizedStandardCompare(const QString& left, const QString& right)
{
    // A collator is not safe to share between threads; one per thread is cheap.
    thread_local QCollator collator = [] {
        // The C locale gets no real collation (and no numeric mode) in Qt; the
        // file manager never runs with it, so fall back to English rules.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator made{locale};
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator.compare(left, right);
}

} // namespace Platform

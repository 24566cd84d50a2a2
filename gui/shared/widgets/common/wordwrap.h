// Lines filled word by word, for the plain tips that are wrapped to fit the screen.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace Qsv::WordWrap {

// `word` added to the line being filled (`current`); when that would be wider than `width`,
// `current` is ended and `word` starts the next line.
inline void place(QStringList& lines, QString& current, const QString& word, const QFontMetrics& metrics, int width)
{
    const QString joined = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
    if (!current.isEmpty() && metrics.horizontalAdvance(joined) > width) {
        lines << current;
        current = word;
    } else {
        current = joined;
    }
}

} // namespace Qsv::WordWrap

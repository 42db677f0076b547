#include "report_table.h"

#include <algorithm>

QString ReportTable::render() const
{
    std::vector<qsizetype> width;
    for (const QStringList &row : m_rows) {
        width.resize(std::max(width.size(), std::size_t(row.size())), 0);
        for (qsizetype c = 0; c < row.size(); ++c)
            width[std::size_t(c)] = std::max(width[std::size_t(c)], row[c].size());
    }
    QString out;
    const auto line = [&](const QStringList &row) {
        QString l;
        for (qsizetype c = 0; c < row.size(); ++c) {
            // First column reads left to right, figures line up on the right.
            const auto w = width[std::size_t(c)];
            l += c == 0 ? row[c].leftJustified(w) : row[c].rightJustified(w);
            if (c + 1 < row.size())
                l += QStringLiteral("  ");
        }
        out += l.trimmed() + QLatin1Char('\n');
    };
    line(m_rows.front());
    qsizetype total = 0;
    for (const auto w : width)
        total += w + 2;
    out += QString(total - 2, QLatin1Char('-')) + QLatin1Char('\n');
    for (std::size_t r = 1; r < m_rows.size(); ++r)
        line(m_rows[r]);
    for (const QString &n : m_notes)
        out += n + QLatin1Char('\n');
    return out;
}

QString ReportTable::ms(double seconds)
{
    const double v = seconds * 1e3;
    return QString::number(v, 'f', v < 10 ? 3 : 1) + QStringLiteral(" ms");
}

QString ReportTable::mb(double megabytes)
{
    return QString::number(megabytes, 'f', 1) + QStringLiteral(" MB");
}

QString ReportTable::ratio(double r)
{
    return QString::number(r, 'f', 2);
}

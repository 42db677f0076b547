#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A plain-text table with aligned columns. The first row added is the header.
class ReportTable {
public:
    explicit ReportTable(QStringList header) { m_rows.push_back(std::move(header)); }
    void add(QStringList row) { m_rows.push_back(std::move(row)); }
    void add_note(const QString &note) { m_notes << note; }
    QString render() const;
    bool empty() const { return m_rows.size() < 2; }

    static QString ms(double seconds);
    static QString mb(double megabytes);
    static QString ratio(double r);

private:
    std::vector<QStringList> m_rows;
    QStringList m_notes;
};

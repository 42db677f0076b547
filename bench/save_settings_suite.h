#pragma once

#include "carriers.h"
#include "report_table.h"
#include "run_collector.h"

#include <QImage>

#include <functional>
#include <vector>

// Chooses the save settings by measurement: PNG compression level through
// QImageWriter, the filter choice that Qt does not expose (through libpng
// directly), TIFF without compression versus LZW, and zlib's deflate
// against libdeflate's on the same input. Times are encode-to-memory only;
// the write to disk is the same for every setting of a given size.
class SaveSettingsSuite {
public:
    SaveSettingsSuite(const Carriers &carriers, int repetitions);

    QString register_all();
    ReportTable table(const RunCollector &runs) const;

private:
    struct Row {
        QString image;   // label of the photo
        QString setting; // what was varied
        QString name;    // benchmark name
        bool baseline;   // zlib's default level through Qt: sizes are compared to it
    };

    void add(const QString &image_label, const QString &setting, bool baseline,
             std::function<QByteArray()> encode, int reps);

    const Carriers &m_carriers;
    int m_reps;
    std::vector<Row> m_rows;
    std::vector<QImage> m_images; // decoded once, kept alive for the benchmarks
};

#pragma once

#include <QString>
#include <QStringList>

// Runs a program under /usr/bin/time -v and reports its wall time (measured
// here, around the whole run) and its peak resident memory (time's
// "Maximum resident set size").
class TimedProcess {
public:
    struct Outcome {
        bool ok = false;       // started, finished, exit code 0
        QString error;         // why not, when !ok
        double wall_s = 0;     // seconds
        double max_rss_mb = 0; // megabytes (10^6 bytes)
        QByteArray out;        // the program's standard output
    };

    static bool time_available();
    static Outcome run(const QString &program, const QStringList &args, const QByteArray &stdin_data = {});
};

#include "timed_process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {
const QString TIME = QStringLiteral("/usr/bin/time");
}

bool TimedProcess::time_available()
{
    return QFileInfo(TIME).isExecutable();
}

TimedProcess::Outcome TimedProcess::run(const QString &program, const QStringList &args,
                                        const QByteArray &stdin_data)
{
    Outcome o;
    QProcess p;
    QStringList all{QStringLiteral("-v"), program};
    all += args;
    QElapsedTimer t;
    t.start();
    p.start(TIME, all);
    if (!p.waitForStarted(10000)) {
        o.error = QStringLiteral("cannot start %1: %2").arg(TIME, p.errorString());
        return o;
    }
    if (!stdin_data.isEmpty())
        p.write(stdin_data);
    p.closeWriteChannel();
    if (!p.waitForFinished(-1)) {
        o.error = QStringLiteral("%1 did not finish: %2").arg(program, p.errorString());
        return o;
    }
    o.wall_s = double(t.nsecsElapsed()) / 1e9;
    o.out = p.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    static const QRegularExpression rss(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)"));
    if (const auto m = rss.match(err); m.hasMatch())
        o.max_rss_mb = m.captured(1).toDouble() * 1024.0 / 1e6;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // time -v appends its report; the program's own words come first.
        const qsizetype cut = err.indexOf(QStringLiteral("\tCommand being timed"));
        o.error = QStringLiteral("%1 failed (exit %2): %3")
                      .arg(QFileInfo(program).fileName())
                      .arg(p.exitCode())
                      .arg((cut >= 0 ? err.left(cut) : err).trimmed().left(300));
        return o;
    }
    o.ok = true;
    return o;
}

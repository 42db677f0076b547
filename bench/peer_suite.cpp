#include "peer_suite.h"

#include "run_collector.h"
#include "timed_process.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>

PeerSuite::PeerSuite(const Carriers &carriers, int repetitions) : m_carriers(carriers), m_reps(repetitions) {}

void PeerSuite::time_step(const Step &step, Figures &f, bool check_message)
{
    if (!f.error.isEmpty())
        return;
    const auto o = TimedProcess::run(step.program, step.args);
    if (!o.ok) {
        f.error = o.error;
        return;
    }
    if (check_message) {
        QByteArray got = o.out;
        if (!step.read_back.isEmpty()) {
            QFile file(step.read_back);
            got = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        if (got.endsWith('\n'))
            got.chop(1);
        if (got != Carriers::message().toUtf8()) {
            f.error = QStringLiteral("message did not come back intact");
            return;
        }
    }
    f.wall.push_back(o.wall_s);
    f.rss = std::max(f.rss, o.max_rss_mb);
}

ReportTable PeerSuite::run()
{
    const QString dir = m_carriers.out_dir();
    const QString msg_file = dir + QStringLiteral("/peer_message.txt");
    {
        QFile f(msg_file);
        if (f.open(QIODevice::WriteOnly))
            f.write(Carriers::message().toUtf8());
    }
    const QString cli = QStringLiteral(SABLEWICK_CLI_PATH);
    const QString msg = Carriers::message();
    const auto exe = [](const char *name) {
        const QString p = QStandardPaths::findExecutable(QLatin1StringView(name));
        return p.isEmpty() ? QString::fromLatin1(name) : p;
    };
    const QString steghide = exe("steghide"), stepic = exe("stepic"), stegsnow = exe("stegsnow");
    const QString empty_pass;

    const auto ours = [&](const QString &carrier, const QString &out) {
        return std::pair<Step, Step>{
            {cli, {QStringLiteral("encode"), carrier, out, QStringLiteral("-m"), msg}, {}},
            {cli, {QStringLiteral("decode"), out}, {}}};
    };
    std::vector<Case> cases;
    const auto steghide_case = [&](const QString &label, const QString &name, const QString &ext) {
        const QString carrier = m_carriers.path(name);
        const QString peer_out = dir + QStringLiteral("/peer_steghide.") + ext;
        const QString got = dir + QStringLiteral("/peer_steghide_got.txt");
        const auto [oe, od] = ours(carrier, dir + QStringLiteral("/peer_ours.") + ext);
        cases.push_back({label,
                         QStringLiteral("steghide"),
                         {steghide,
                          {QStringLiteral("embed"), QStringLiteral("-cf"), carrier, QStringLiteral("-ef"),
                           msg_file, QStringLiteral("-sf"), peer_out, QStringLiteral("-p"), empty_pass,
                           QStringLiteral("-f"), QStringLiteral("-q")},
                          {}},
                         {steghide,
                          {QStringLiteral("extract"), QStringLiteral("-sf"), peer_out, QStringLiteral("-xf"),
                           got, QStringLiteral("-p"), empty_pass, QStringLiteral("-f"), QStringLiteral("-q")},
                          got},
                         oe,
                         od});
    };
    steghide_case(QStringLiteral("BMP 1920x1080"), Carriers::BMP_SMALL, QStringLiteral("bmp"));
    steghide_case(QStringLiteral("WAVE 1 min"), Carriers::WAV_SHORT, QStringLiteral("wav"));
    {
        const QString carrier = m_carriers.path(Carriers::PNG_SMALL);
        const QString peer_out = dir + QStringLiteral("/peer_stepic.png");
        const auto [oe, od] = ours(carrier, dir + QStringLiteral("/peer_ours.png"));
        cases.push_back({QStringLiteral("PNG 1920x1080"),
                         QStringLiteral("stepic"),
                         {stepic,
                          {QStringLiteral("-e"), QStringLiteral("-i"), carrier, QStringLiteral("-t"),
                           msg_file, QStringLiteral("-o"), peer_out},
                          {}},
                         {stepic, {QStringLiteral("-d"), QStringLiteral("-i"), peer_out}, {}},
                         oe,
                         od});
    }
    {
        const QString carrier = m_carriers.path(Carriers::TEXT);
        const QString peer_out = dir + QStringLiteral("/peer_stegsnow.txt");
        const auto [oe, od] = ours(carrier, dir + QStringLiteral("/peer_ours.txt"));
        cases.push_back({QStringLiteral("text 10 MB"),
                         QStringLiteral("stegsnow"),
                         {stegsnow, {QStringLiteral("-f"), msg_file, carrier, peer_out}, {}},
                         {stegsnow, {peer_out}, {}},
                         oe,
                         od});
    }

    ReportTable t({QStringLiteral("carrier"), QStringLiteral("peer"), QStringLiteral("step"),
                   QStringLiteral("sablewick"), QStringLiteral("peer time"), QStringLiteral("time ratio"),
                   QStringLiteral("time"), QStringLiteral("sablewick RSS"), QStringLiteral("peer RSS"),
                   QStringLiteral("RSS ratio"), QStringLiteral("memory")});
    for (const Case &c : cases) {
        Figures pe, pd, oe, od;
        for (int r = 0; r < m_reps; ++r) {
            // Alternate who goes first; each encode is decoded right away.
            if (r % 2) {
                time_step(c.ours_encode, oe, false);
                time_step(c.ours_decode, od, true);
                time_step(c.peer_encode, pe, false);
                time_step(c.peer_decode, pd, true);
            } else {
                time_step(c.peer_encode, pe, false);
                time_step(c.peer_decode, pd, true);
                time_step(c.ours_encode, oe, false);
                time_step(c.ours_decode, od, true);
            }
        }
        std::fprintf(stderr, "  peers: %s done\n", qPrintable(c.carrier_label));
        const auto row = [&](const QString &step, const Figures &o, const Figures &p) {
            if (!o.error.isEmpty() || !p.error.isEmpty()) {
                t.add({c.carrier_label, c.peer, step,
                       QStringLiteral("error: ") +
                           (o.error.isEmpty() ? c.peer + QStringLiteral(": ") + p.error : o.error)});
                return;
            }
            const double ow = RunCollector::median(o.wall), pw = RunCollector::median(p.wall);
            const double tr = ow / pw, mr = o.rss / p.rss;
            const auto verdict = [](double r) {
                return r < 1.0 ? QStringLiteral("PASS") : QStringLiteral("MISS");
            };
            t.add({c.carrier_label, c.peer, step, ReportTable::ms(ow), ReportTable::ms(pw),
                   ReportTable::ratio(tr), verdict(tr), ReportTable::mb(o.rss), ReportTable::mb(p.rss),
                   ReportTable::ratio(mr), verdict(mr)});
        };
        row(QStringLiteral("hide"), oe, pe);
        row(QStringLiteral("extract"), od, pd);
    }
    t.add_note(
        QStringLiteral("Whole processes, wall time (median of %1) and peak RSS; ratio = sablewick ÷ peer, "
                       "PASS when sablewick is faster (time) or smaller (memory).")
            .arg(m_reps));
    t.add_note(QStringLiteral("The algorithms differ: steghide spreads the bits over the carrier by a "
                              "passphrase-seeded graph matching and compresses and encrypts the data; stepic "
                              "writes LSBs from Python through PIL; stegsnow appends tabs and spaces to line "
                              "ends. Sablewick writes the message into consecutive LSBs or zero-width "
                              "characters. What is compared is the user's task: hide 1 KB, get it back."));
    return t;
}

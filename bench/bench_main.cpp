// sablewick-bench: figures as ratios, measured side by side in one run.
//   sablewick-bench                    engine against the codec and I/O floors
//   sablewick-bench --full             the same with the 6000 x 4000 image rows
//   sablewick-bench --save-settings    PNG level/filter and TIFF compression table
//   sablewick-bench --peers            steghide, stepic, stegsnow against sablewick-cli
// --reps=N changes the repetitions; --cache=DIR the carrier folder; other
// arguments go to Google Benchmark (--benchmark_filter=… and so on).
#include "carriers.h"
#include "floor_suite.h"
#include "peer_suite.h"
#include "run_collector.h"
#include "save_settings_suite.h"

#include <QCoreApplication>
#include <QDir>
#include <QImageReader>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    bool floors = true, settings = false, peers = false, full = false;
    int reps = 5;
    QString cache = QStringLiteral(SABLEWICK_BENCH_CACHE);
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--save-settings")
            settings = true, floors = false;
        else if (a == "--peers")
            peers = true, floors = false;
        else if (a == "--full")
            full = true;
        else if (a == "--all")
            floors = settings = peers = full = true;
        else if (a.rfind("--reps=", 0) == 0)
            reps = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--cache=", 0) == 0)
            cache = QString::fromLocal8Bit(a.c_str() + 8);
        else
            rest.push_back(argv[i]);
    }
    int bargc = int(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&bargc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(bargc, rest.data()))
        return 2;

    QCoreApplication app(argc, argv);
    // The 6000 x 4000 photo decodes to 96 MB, under Qt's default limit of
    // 128 MB, but the RGB conversions of the floor allocate beside it.
    QImageReader::setAllocationLimit(1024);

    Carriers carriers(cache);
    std::fprintf(stderr, "carriers in %s (generated once)\n", qPrintable(QDir::toNativeSeparators(cache)));
    if (const QString err = carriers.ensure(); !err.isEmpty()) {
        std::fprintf(stderr, "sablewick-bench: %s\n", qPrintable(err));
        return 1;
    }

    RunCollector runs;
    FloorSuite floor(carriers, reps, full);
    SaveSettingsSuite save(carriers, reps);
    if (floors)
        floor.register_all();
    if (settings) {
        if (const QString err = save.register_all(); !err.isEmpty()) {
            std::fprintf(stderr, "sablewick-bench: %s\n", qPrintable(err));
            return 1;
        }
    }
    if (floors || settings)
        benchmark::RunSpecifiedBenchmarks(&runs);
    if (floors)
        floor.measure_memory();

    QString out;
    if (floors)
        out += QStringLiteral("\nEngine against its floor\n\n") + floor.table(runs).render();
    if (settings)
        out += QStringLiteral("\nSave settings\n\n") + save.table(runs).render();
    if (peers) {
        PeerSuite p(carriers, std::min(reps, 3));
        out += QStringLiteral("\nPeers\n\n") + p.run().render();
    }
    std::fputs(out.toUtf8().constData(), stdout);
    benchmark::Shutdown();
    return 0;
}

#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Keeps every repetition of every benchmark (aggregates are recomputed by
// the table, which wants medians of paired ratios) and prints one short
// progress line per repetition to standard error, so a long run shows life.
class RunCollector : public benchmark::BenchmarkReporter {
public:
    struct Sample {
        double seconds = 0; // wall time of one iteration
        std::map<std::string, double> counters;
    };
    struct Series {
        std::vector<Sample> samples;
        std::string error;
    };

    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override;

    const Series *find(const std::string &name) const;

    static double median(std::vector<double> v);

private:
    std::map<std::string, Series> m_series;
};

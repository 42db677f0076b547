#include "run_collector.h"

#include <algorithm>
#include <cstdio>

void RunCollector::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        if (run.run_type != Run::RT_Iteration)
            continue;
        Series &s = m_series[run.run_name.function_name];
        if (run.error_occurred) {
            s.error = run.error_message;
            std::fprintf(stderr, "  %-52s error: %s\n", run.run_name.function_name.c_str(),
                         run.error_message.c_str());
            continue;
        }
        Sample sample;
        sample.seconds = run.real_accumulated_time / double(run.iterations);
        for (const auto &[key, counter] : run.counters)
            sample.counters[key] = counter.value;
        s.samples.push_back(sample);
        const auto floor = sample.counters.find("floor_s");
        if (floor != sample.counters.end())
            std::fprintf(stderr, "  %-52s %9.2f ms  (floor %9.2f ms)\n", run.run_name.function_name.c_str(),
                         sample.seconds * 1e3, floor->second * 1e3);
        else
            std::fprintf(stderr, "  %-52s %9.3f ms\n", run.run_name.function_name.c_str(),
                         sample.seconds * 1e3);
    }
}

const RunCollector::Series *RunCollector::find(const std::string &name) const
{
    const auto it = m_series.find(name);
    return it == m_series.end() ? nullptr : &it->second;
}

double RunCollector::median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

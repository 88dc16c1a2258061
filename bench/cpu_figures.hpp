#pragma once

// A console reporter that also keeps each benchmark's CPU seconds per
// iteration (and an optional "outputs_per_iteration" counter) by its
// registered name, so a program can print its own summary after the runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace bench_figures {

struct Figure {
    double cpu_seconds = 0;  // per iteration
    double outputs = 0;
};

class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Figure> figures;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Figure f;
            f.cpu_seconds = run.cpu_accumulated_time / static_cast<double>(std::max<std::int64_t>(1, run.iterations));
            const auto it = run.counters.find("outputs_per_iteration");
            if (it != run.counters.end()) f.outputs = it->second.value;
            figures[run.run_name.function_name] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double cpu_seconds(const std::string& name) const {
        const auto it = figures.find(name);
        return it == figures.end() ? 0.0 : it->second.cpu_seconds;
    }
};

}  // namespace bench_figures

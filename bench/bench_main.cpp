// Runs every benchmark, then prints one table: each row's operation time,
// its floor's time and their ratio, then the memory each interface costs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "bench.h"
#include "bench_memory.h"

namespace bench {

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    auto at = v.begin() + std::ptrdiff_t(q * double(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

void report_pair(benchmark::State &state, const std::vector<double> &op,
                 const std::vector<double> &floor) {
    std::vector<double> ratio(op.size());
    for (size_t i = 0; i < op.size(); ++i) ratio[i] = floor[i] > 0 ? op[i] / floor[i] : 0;
    state.counters["op_ns"] = quantile(op, 0.5);
    state.counters["floor_ns"] = quantile(floor, 0.5);
    state.counters["ratio"] = quantile(ratio, 0.5);
    state.counters["ratio_p10"] = quantile(ratio, 0.1);
    state.counters["ratio_p90"] = quantile(ratio, 0.9);
}

}  // namespace bench

namespace {

struct Row {
    double op = 0, floor = 0, ratio = 0, p10 = 0, p90 = 0;
};

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            std::string name = r.benchmark_name();
            // Rows with a fixed number of rounds carry it in their name.
            const auto rounds = name.find("/iterations:");
            if (rounds != std::string::npos) name.erase(rounds);
            const auto &c = r.counters;
            auto get = [&](const char *key) {
                auto it = c.find(key);
                return it == c.end() ? 0.0 : double(it->second);
            };
            if (r.error_occurred) {
                errors_[name] = r.error_message;
            } else if (c.count("platform_ns")) {
                // A cold row: the whole hello against its cold floor (which
                // calls the same two platform services), the reference
                // platform's part, and the library's part, the difference.
                const double whole = get("whole_ns"), platform = get("platform_ns");
                const double floor = get("floor_ns");
                keep(name + ": whole hello", {whole, floor, floor > 0 ? whole / floor : 0});
                keep(name + ": reference platform", {platform});
                keep(name + ": library", {whole - platform});
            } else if (c.count("op_ns")) {
                keep(name, {get("op_ns"), get("floor_ns"), get("ratio"), get("ratio_p10"),
                            get("ratio_p90")});
            } else {
                keep(name, {r.GetAdjustedCPUTime()});  // a scaling row: no floor of its own
            }
        }
    }
    void Finalize() override {}

    void print_table(std::FILE *out) const {
        std::fprintf(out, "\n%-58s %10s %10s %7s %13s\n", "operation", "op (ns)", "floor (ns)",
                     "ratio", "p10-p90");
        for (const auto &[name, error] : errors_)
            std::fprintf(out, "%-58s not timed: %s\n", name.c_str(), error.c_str());
        for (const auto &[name, runs] : rows_) {
            const Row &t = median_run(runs);
            std::fprintf(out, "%-58s %10.1f ", name.c_str(), t.op);
            if (t.floor > 0) std::fprintf(out, "%10.1f %7.2f", t.floor, t.ratio);
            else std::fprintf(out, "%10s %7s", "-", "-");
            if (t.p90 > 0) std::fprintf(out, "   %4.2f-%4.2f\n", t.p10, t.p90);
            else std::fprintf(out, "\n");
        }
    }

private:
    void keep(const std::string &name, Row row) { rows_[name].push_back(row); }
    // With --benchmark_repetitions a row shows its median repetition (by
    // ratio, or by time where it has no floor).
    static const Row &median_run(const std::vector<Row> &runs) {
        std::vector<size_t> order(runs.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const Row &x = runs[a], &y = runs[b];
            return x.floor > 0 ? x.ratio < y.ratio : x.op < y.op;
        });
        return runs[order[order.size() / 2]];
    }
    std::map<std::string, std::vector<Row>> rows_;
    std::map<std::string, std::string> errors_;
};

}  // namespace

int main(int argc, char **argv) {
    // The library reports on the console; keep that out of the table.
    std::FILE *table = fdopen(dup(fileno(stdout)), "w");
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    // The memory rows come with a whole run, not with a filtered one (where
    // they would only add their own calls to a profile).
    bool filtered = false;
    for (int i = 1; i < argc; ++i) filtered |= std::strncmp(argv[i], "--benchmark_filter", 18) == 0;
    benchmark::Initialize(&argc, argv);
    if (!filtered) bench::measure_memory();
    TableReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.print_table(table);
    if (!filtered) bench::print_memory(table);
    std::fclose(table);
    return 0;
}

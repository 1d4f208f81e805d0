// Runs every benchmark, then prints one table: each row's operation time,
// its baseline time and the ratio of the two (the fastest of the
// repetitions, when --benchmark_repetitions asks for several).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "bench.h"

namespace {

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            std::string name = r.benchmark_name();
            auto slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            std::string row = name.substr(0, slash), kind = name.substr(slash + 1);
            double ns = r.GetAdjustedCPUTime();
            if (kind == "op")
                keep_least(rows_[row].op, ns);
            else if (kind == "baseline")
                keep_least(rows_[row].baseline, ns);
            else
                keep_least(rows_[name].op, ns);  // a scaling row: no baseline of its own
        }
    }
    void Finalize() override {}

    void print_table(std::FILE *out) const {
        std::fprintf(out, "\n%-44s %14s %14s %8s\n", "operation", "op (ns)", "baseline (ns)", "ratio");
        for (const auto &[row, t] : rows_) {
            if (t.baseline > 0)
                std::fprintf(out, "%-44s %14.1f %14.1f %8.2f\n", row.c_str(), t.op, t.baseline,
                            t.op / t.baseline);
            else
                std::fprintf(out, "%-44s %14.1f %14s %8s\n", row.c_str(), t.op, "-", "-");
        }
    }

private:
    // With repetitions each row keeps its fastest run: the machine's other
    // work only ever adds time.
    static void keep_least(double &kept, double ns) {
        if (kept == 0 || ns < kept) kept = ns;
    }
    struct Times {
        double op = 0, baseline = 0;
    };
    std::map<std::string, Times> rows_;
};

}  // namespace

int main(int argc, char **argv) {
    // The library reports on the console; keep that out of the table.
    std::FILE *table = fdopen(dup(fileno(stdout)), "w");
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.print_table(table);
    std::fclose(table);
    return 0;
}

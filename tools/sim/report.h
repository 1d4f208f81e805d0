// The simulator's report: one run or a sweep summed up, as a table or as
// JSON, with the analytic check of the false-timeout rate.
#ifndef VARIZE_TOOLS_SIM_REPORT_H
#define VARIZE_TOOLS_SIM_REPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shared/card_info.h"
#include "sim/fabric.h"

namespace varize::sim {

// The chance that a dead-timer window ends in a timeout when each hello is
// lost with chance p on its own, the dead interval is m hello intervals,
// and each delay is d + a uniform whole number of ms in [0, jitter] (jitter
// below the interval).  Hellos 1 .. m-1 after the accepted one arrive before
// the deadline; hello m arrives at the deadline plus the difference of the
// two delays, and one that lands exactly on the deadline comes too late,
// since the timer fires first.  So a window times out when hellos 1 .. m-1
// are lost and hello m is lost or not earlier than the deadline:
//   p^(m-1) * (p + (1 - p) * q),  q = P(d_m >= d_0) = (jitter + 2) / (2 (jitter + 1)).
// With no jitter that is p^(m-1), not p^m.
double expected_timeout_rate(double p, uint32_t m, uint32_t jitter_ms);

struct RateEstimate {
    double rate = 0, low = 0, high = 0;  // 99% interval
};
// The rate sum(hits) / sum(trials) with a 99% interval: from the spread
// between the seeds (a ratio estimate, which allows for windows of one run
// that overlap) when there are enough seeds, else Wilson's interval.
RateEstimate estimate_rate(const std::vector<std::pair<uint64_t, uint64_t>> &hits_trials);

// Whether the only faults are independent losses that the analytic
// false-timeout rate covers.
bool loss_only(const SimOptions &o);

// Only independent loss, and the measured rate of false timeouts does not
// hold the analytic one within its interval: the sweep fails.
bool rate_disagrees(const SimOptions &o, const std::vector<RunResult> &results);

std::string render_report(const SimOptions &o, const CardInfo &card, uint64_t first, uint64_t last,
                          const std::vector<RunResult> &results, bool json, unsigned show_failures);

}  // namespace varize::sim

#endif

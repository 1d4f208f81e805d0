/*
 * Binds four command-line options to the fields of the caller's TimingOptions. CLI11 writes them
 * while it parses, so o must outlive the parse, and a field whose option is not given keeps its
 * value.
 */
#include "engine/timing_options.h"

#include <CLI/CLI.hpp>

#include "commands.h"

namespace varize::engine {

void add_timing_options(CLI::App &sub, TimingOptions &o, const TimingLimits &limits) {
    sub.add_option("--card", o.card, limits.card_help)->type_name("FILE");
    sub.add_option("--duration", o.duration_s, limits.duration_help)
        ->check(bounded(1, limits.max_duration_s))
        ->type_name("SECONDS");
    sub.add_option("--interval", o.interval_ms, limits.interval_help)
        ->check(bounded(kMinInterval, kMaxInterval))
        ->type_name("MS");
    sub.add_option("--multiplier", o.multiplier, limits.multiplier_help)
        ->check(bounded(1, limits.max_multiplier))
        ->type_name("N");
}

}  // namespace varize::engine

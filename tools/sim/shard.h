// Sweeps over many machines: shard I of N runs the seeds first + I,
// first + I + N, ... of a range and writes its results as JSON; merging the
// shards' files gives the report the whole sweep prints, byte for byte,
// since the report is made from the same results in the same order.
#ifndef VARIZE_TOOLS_SIM_SHARD_H
#define VARIZE_TOOLS_SIM_SHARD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/fabric.h"

namespace varize::sim {

struct Shard {
    uint64_t index = 0, count = 1;
};

// "I/N"; "N", with I from JOB_COMPLETION_INDEX (a Kubernetes Indexed Job)
// or SLURM_ARRAY_TASK_ID (less SLURM_ARRAY_TASK_MIN); "auto", with both
// from SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT.  env reads the
// environment (nullptr: not set).  An empty text when it makes sense.
std::string parse_shard(const std::string &text,
                        const std::function<const char *(const char *)> &env, Shard &shard);

// The seeds of one shard, in order.
std::vector<uint64_t> shard_seeds(uint64_t first, uint64_t last, const Shard &shard);

// What a shard writes: the options as the replay command spells them out
// (seed aside), the sweep's settings, and each seed's result.
struct ShardFile {
    Shard shard;
    std::string options;  // the options, as the words of a command line
    uint64_t first = 0, last = 0;
    bool swarm = true;
    unsigned show_failures = 5;
    std::vector<RunResult> results;
};

Json shard_json(const ShardFile &f);
// An empty text when j is a shard's file.
std::string read_shard(const Json &j, ShardFile &f);

// Puts the shards' results together: one sweep's results in seed order,
// with its settings in out; an empty text when the files are the shards
// of one sweep, all of them, each once.
std::string merge_shards(const std::vector<ShardFile> &files, ShardFile &out);

}  // namespace varize::sim

#endif

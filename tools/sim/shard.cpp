#include "sim/shard.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

namespace varize::sim {
namespace {

constexpr const char *kFormat = "varize-sim-shard";
constexpr int kVersion = 1;

// A whole decimal number, nothing after it.
bool number(const char *text, uint64_t &n) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    char *end = nullptr;
    errno = 0;
    n = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

std::string env_index(const std::function<const char *(const char *)> &env, uint64_t &i) {
    if (const char *k = env("JOB_COMPLETION_INDEX")) {
        if (!number(k, i)) return fmt::format("JOB_COMPLETION_INDEX={} is not a number", k);
        return "";
    }
    const char *id = env("SLURM_ARRAY_TASK_ID");
    if (!id) return "no JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID to take the shard from";
    if (!number(id, i)) return fmt::format("SLURM_ARRAY_TASK_ID={} is not a number", id);
    uint64_t min = 0;
    if (const char *m = env("SLURM_ARRAY_TASK_MIN")) {
        if (!number(m, min) || min > i)
            return fmt::format("SLURM_ARRAY_TASK_MIN={} does not fit SLURM_ARRAY_TASK_ID={}", m,
                               id);
    }
    i -= min;
    return "";
}

}  // namespace

std::string parse_shard(const std::string &text,
                        const std::function<const char *(const char *)> &env, Shard &shard) {
    std::string bad;
    size_t slash = text.find('/');
    if (text == "auto") {
        const char *n = env("SLURM_ARRAY_TASK_COUNT");
        if (!n) return "--shard auto: no SLURM_ARRAY_TASK_COUNT";
        if (!number(n, shard.count))
            return fmt::format("--shard auto: SLURM_ARRAY_TASK_COUNT={} is not a number", n);
        bad = env_index(env, shard.index);
    } else if (slash == std::string::npos) {
        if (!number(text.c_str(), shard.count))
            return fmt::format("--shard {}: expected I/N, N or auto", text);
        bad = env_index(env, shard.index);
    } else if (!number(text.substr(0, slash).c_str(), shard.index) ||
               !number(text.substr(slash + 1).c_str(), shard.count)) {
        return fmt::format("--shard {}: expected I/N, N or auto", text);
    }
    if (!bad.empty()) return fmt::format("--shard {}: {}", text, bad);
    if (shard.count == 0) return fmt::format("--shard {}: no shards", text);
    if (shard.index >= shard.count)
        return fmt::format("--shard {}: shard {} of {} (shards count from 0)", text, shard.index,
                           shard.count);
    return "";
}

std::vector<uint64_t> shard_seeds(uint64_t first, uint64_t last, const Shard &shard) {
    std::vector<uint64_t> seeds;
    for (uint64_t s = first + shard.index; s >= first && s <= last; s += shard.count)
        seeds.push_back(s);
    return seeds;
}

Json shard_json(const ShardFile &f) {
    Json results = Json::array();
    for (const RunResult &r : f.results)
        results.push_back(Json{
            {"seed", r.seed}, {"passed", r.passed}, {"failure", r.failure}, {"report", r.report}});
    return Json{{"format", kFormat},      {"version", kVersion},
                {"shard", f.shard.index}, {"of", f.shard.count},
                {"options", f.options},   {"seeds", {{"first", f.first}, {"last", f.last}}},
                {"swarm", f.swarm},       {"show_failures", f.show_failures},
                {"results", results}};
}

std::string read_shard(const Json &j, ShardFile &f) {
    if (!j.is_object() || j.value("format", "") != kFormat) return "not a shard's result";
    if (j.value("version", 0) != kVersion)
        return fmt::format("a shard's result of version {}, not {}", j.value("version", 0),
                           kVersion);
    try {
        f.shard.index = j.at("shard").get<uint64_t>();
        f.shard.count = j.at("of").get<uint64_t>();
        f.options = j.at("options").get<std::string>();
        f.first = j.at("seeds").at("first").get<uint64_t>();
        f.last = j.at("seeds").at("last").get<uint64_t>();
        f.swarm = j.at("swarm").get<bool>();
        f.show_failures = j.at("show_failures").get<unsigned>();
        f.results.clear();
        for (const Json &r : j.at("results")) {
            RunResult x;
            x.seed = r.at("seed").get<uint64_t>();
            x.passed = r.at("passed").get<bool>();
            x.failure = r.at("failure").get<std::string>();
            x.report = r.at("report");
            f.results.push_back(std::move(x));
        }
    } catch (const Json::exception &e) {
        return fmt::format("a shard's result with a field missing or of the wrong type ({})",
                           e.what());
    }
    if (f.shard.count == 0 || f.shard.index >= f.shard.count || f.first > f.last)
        return "a shard's result that names no shard of a seed range";
    return "";
}

std::string merge_shards(const std::vector<ShardFile> &files, ShardFile &out) {
    if (files.empty()) return "no shards";
    const ShardFile &a = files[0];
    std::map<uint64_t, const ShardFile *> by_index;
    for (const ShardFile &f : files) {
        if (f.options != a.options || f.first != a.first || f.last != a.last ||
            f.swarm != a.swarm || f.shard.count != a.shard.count ||
            f.show_failures != a.show_failures)
            return fmt::format("shard {} of {} is of another sweep than shard {} of {}",
                               f.shard.index, f.shard.count, a.shard.index, a.shard.count);
        if (!by_index.emplace(f.shard.index, &f).second)
            return fmt::format("shard {} given twice", f.shard.index);
    }
    for (uint64_t i = 0; i < a.shard.count; ++i)
        if (!by_index.count(i)) return fmt::format("shard {} of {} is missing", i, a.shard.count);
    out = a;
    out.shard = Shard{};
    out.results.assign(a.last - a.first + 1, RunResult{});
    std::vector<bool> seen(out.results.size());
    for (const ShardFile &f : files) {
        std::vector<uint64_t> want = shard_seeds(f.first, f.last, f.shard);
        if (f.results.size() != want.size())
            return fmt::format("shard {} has {} results, not {}", f.shard.index, f.results.size(),
                               want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            if (f.results[k].seed != want[k])
                return fmt::format("shard {} has seed {} where seed {} belongs", f.shard.index,
                                   f.results[k].seed, want[k]);
            out.results[want[k] - f.first] = f.results[k];
            seen[want[k] - f.first] = true;
        }
    }
    for (size_t k = 0; k < seen.size(); ++k)
        if (!seen[k]) return fmt::format("no shard ran seed {}", a.first + k);
    return "";
}

}  // namespace varize::sim

// Differential run: drives one build of the shared library through its
// public interface with a fixed random sequence of operations (mostly
// received packets, nine in ten mutated) and prints one line per step: the
// step's result and a hash of everything the host could see during it (the
// results, every console byte, the records handed to the handlers and
// hooks, every sent packet, the instances' records and counters) and, at
// the end, the debug ring.  Two builds that behave alike print the same
// bytes:
//
//   LD_LIBRARY_PATH=OLD varize_differential SEED STEPS > old.txt
//   LD_LIBRARY_PATH=NEW varize_differential SEED STEPS > new.txt
//   cmp old.txt new.txt
//
// The clock is virtual (gettimeofday is defined here, so the library's
// calls land here too) and the time zone is UTC, so a run does not depend
// on the machine.
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "varize.h"
#include "varize_host.h"
#include "varize_platform.h"

namespace {

uint64_t tod_base_s = 1800000000;  // 2027-01-15
uint64_t tod_skew_us = 0;

struct Hash {
    uint64_t h = 1469598103934665603ull;
    void add(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <typename T>
    void add(const T &v) {
        add(&v, sizeof v);
    }
};
Hash step;

// The console: the library writes to stdout, which is a memory stream
// here; what it wrote during a step joins the step's hash.
char *console_buf = nullptr;
size_t console_len = 0, console_seen = 0;
FILE *console = nullptr;
FILE *report = nullptr;

void take_console() {
    std::fflush(console);
    step.add(console_buf + console_seen, console_len - console_seen);
    console_seen = console_len;
}

std::mt19937_64 rng;
uint32_t pick(uint32_t n) { return uint32_t(rng() % n); }
bool chance(unsigned per_cent) { return pick(100) < per_cent; }

int send_result = 0;
int32_t send_pkt(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    step.add(ifindex);
    step.add(len);
    step.add(pkt, len);
    return chance(5) ? 22 : send_result;
}

int sdp_handler(sdp_info *first, sdp_info *second) {
    step.add(*first);
    step.add(*second);
    if (chance(1)) sdp_if_delete(first->ifindex);
    return 0;
}
int info_trace(sdp_info *info, const char *tag) {
    step.add(*info);
    step.add(tag, std::strlen(tag));
    return 0;
}
int32_t srp_handler(uint32_t ifindex, srp_msg *msg) {
    step.add(ifindex);
    step.add(*msg);
    return chance(10) ? 5 : 0;
}
int32_t msg_trace(uint32_t ifindex, srp_msg *msg) {
    step.add(ifindex);
    step.add(*msg);
    return 0;
}
// A host's own pre-processor: refuses odd lengths, says so.
int host_pre(const sdp_tlv *tlv) {
    const unsigned len = unsigned(tlv->length[0]) << 8 | tlv->length[1];
    std::printf("host pre %u\n", len);
    return len % 2;
}

void ring_line(void *, void *, const char *text) { step.add(text, std::strlen(text)); }

constexpr uint32_t kSdpIfs[] = {0x10, 0x11, 0x12, 0x20000013};
constexpr uint32_t kSrpIfs[] = {0x40, 0x41};
uint32_t any_if() {
    if (chance(5)) return 0x999;  // nobody's
    return chance(70) ? kSdpIfs[pick(4)] : kSrpIfs[pick(2)];
}

void random_text(char *field) {
    const size_t n = pick(66);
    for (size_t i = 0; i < SDP_SERIAL_LEN; ++i) field[i] = char(' ' + pick(90));
    if (n < SDP_SERIAL_LEN) field[n] = 0;  // else no NUL at all
    if (chance(50))
        for (size_t i = n + 1; i < SDP_SERIAL_LEN; ++i) field[i] = 0;
}

sdp_info random_local(uint32_t ifindex) {
    sdp_info info;
    auto *b = reinterpret_cast<uint8_t *>(&info);
    for (size_t i = 0; i < sizeof info; ++i) b[i] = uint8_t(rng());
    info.ifindex = ifindex;
    info.tx_interval = chance(90) ? 1000 + pick(20000) : uint32_t(rng());
    info.fcot_valid = uint8_t(pick(2));
    char *texts[] = {info.serial_11, info.serial_12, info.serial_13, info.serial_14,
                     info.serial_15, info.serial_16, info.serial_17};
    for (char *t : texts) random_text(t);
    return info;
}

srp_request random_request() {
    srp_request req;
    auto *b = reinterpret_cast<uint8_t *>(&req);
    for (size_t i = 0; i < sizeof req; ++i) b[i] = uint8_t(rng());
    req.data_len = chance(95) ? pick(SRP_REQ_MAX_DATA_LEN + 1) : uint32_t(rng() % 6000);
    return req;
}

srp_response random_response() {
    srp_response rsp;
    auto *b = reinterpret_cast<uint8_t *>(&rsp);
    for (size_t i = 0; i < sizeof rsp; ++i) b[i] = uint8_t(rng());
    return rsp;
}

// Packets as the library sends them, caught from the send buffer.
std::vector<std::vector<uint8_t>> sent;
int32_t catch_pkt(uint32_t, const uint8_t *pkt, uint32_t len) {
    sent.emplace_back(pkt, pkt + len);
    return 0;
}

void mutate(uint8_t *pkt, size_t &len) {
    switch (pick(9)) {
    case 0:  // bytes anywhere
        for (unsigned k = 1 + pick(4); k > 0 && len; --k) pkt[pick(uint32_t(len))] = uint8_t(rng());
        break;
    case 1: {  // a TLV's length
        size_t at = 8;
        for (unsigned k = pick(24); k > 0 && at + 4 <= len; --k)
            at += std::max(4u, unsigned(pkt[at + 2]) << 8 | pkt[at + 3]);
        if (at + 4 <= len) {
            const unsigned l =
                chance(50) ? pick(600) : (unsigned(pkt[at + 2]) << 8 | pkt[at + 3]) + pick(5) - 2;
            pkt[at + 2] = uint8_t(l >> 8);
            pkt[at + 3] = uint8_t(l);
        }
        break;
    }
    case 2: {  // a TLV's type
        size_t at = 8;
        for (unsigned k = pick(24); k > 0 && at + 4 <= len; --k)
            at += std::max(4u, unsigned(pkt[at + 2]) << 8 | pkt[at + 3]);
        if (at + 4 <= len) {
            pkt[at] = chance(80) ? 0 : uint8_t(rng());
            pkt[at + 1] = uint8_t(pick(30));
        }
        break;
    }
    case 3:  // no NUL in the texts
        for (size_t i = 8; i < len; ++i)
            if (pkt[i] == 0 && chance(60)) pkt[i] = 'Z';
        break;
    case 4: {  // the header's length
        const unsigned l = chance(50) ? pick(uint32_t(len) + 16) : pick(4200);
        pkt[2] = uint8_t(l >> 8);
        pkt[3] = uint8_t(l);
        break;
    }
    case 5:  // version and type
        pkt[0] = uint8_t(chance(80) ? 0x10 : rng());
        pkt[1] = uint8_t(pick(6));
        break;
    case 6: {  // the interval
        const uint32_t v = chance(50) ? uint32_t(rng()) : 500 + pick(300000);
        pkt[4] = uint8_t(v >> 24), pkt[5] = uint8_t(v >> 16), pkt[6] = uint8_t(v >> 8),
        pkt[7] = uint8_t(v);
        break;
    }
    case 7:  // cut short
        if (len > 8) len = 8 + pick(uint32_t(len - 8));
        pkt[2] = uint8_t(len >> 8);
        pkt[3] = uint8_t(len);
        break;
    default: {  // the time stamp far off
        for (size_t at = 8; at + 12 <= len;) {
            const unsigned t = unsigned(pkt[at]) << 8 | pkt[at + 1];
            const unsigned l = unsigned(pkt[at + 2]) << 8 | pkt[at + 3];
            if (t == SDP_TLV_TIMESTAMP && l == 12) {
                for (int i = 4; i < 12; ++i) pkt[at + i] = uint8_t(rng());
                break;
            }
            if (l < 4) break;
            at += l;
        }
        break;
    }
    }
}

// Fresh packets of every kind, as the library builds them.
std::vector<uint8_t> fresh_packet() {
    sent.clear();
    sdp_send_pkt_fn sdp_send = sdp_state.send_pkt;
    srp_send_pkt_fn srp_send = srp_state.send_pkt;
    sdp_state.send_pkt = catch_pkt;
    srp_state.send_pkt = catch_pkt;
    const uint32_t dbg = sdp_state.dbg_print, dump = sdp_state.dbg_pkt_dump;
    sdp_state.dbg_print = sdp_state.dbg_pkt_dump = 0;
    sdp_info_trace_fn trace = sdp_state.info_trace;
    srp_msg_trace_fn mtrace = srp_state.msg_trace;
    sdp_state.info_trace = nullptr;
    srp_state.msg_trace = nullptr;
    constexpr uint32_t kBuilder = 0x7777;
    switch (pick(3)) {
    case 0: {
        sdp_info local = random_local(kBuilder);
        if (sdp_inst *inst = sdp_if_add(kBuilder, &local)) {
            sdp_if_update(kBuilder, 1);
            (void)inst;
            sdp_if_delete(kBuilder);
        }
        break;
    }
    case 1: {
        srp_response rsp = random_response();
        srp_send_response(&rsp, kBuilder);
        break;
    }
    default: {
        srp_if_add(kBuilder, 1, 1000);
        srp_request req = random_request();
        if (srp_start_request(kBuilder, &req) == 0) platform_advance(1000);
        srp_if_del(kBuilder);
        break;
    }
    }
    sdp_state.send_pkt = sdp_send;
    srp_state.send_pkt = srp_send;
    sdp_state.dbg_print = dbg;
    sdp_state.dbg_pkt_dump = dump;
    sdp_state.info_trace = trace;
    srp_state.msg_trace = mtrace;
    return sent.empty() ? std::vector<uint8_t>(8, 0) : sent.front();
}

sdp_pre_process_fn own_pre[SDP_TLV_MAX];
sat_debug_ring *ring = nullptr;

uint64_t received = 0, mutated = 0, accepted = 0;

void receive_one(int32_t &rc) {
    static std::vector<std::vector<uint8_t>> pool;
    if (pool.size() < 64 || chance(10)) {
        if (pool.size() >= 64) pool[pick(64)] = fresh_packet();
        else pool.push_back(fresh_packet());
    }
    std::vector<uint8_t> pkt = pool[pick(uint32_t(pool.size()))];
    size_t len = pkt.size();
    pkt.resize(SDP_MAX_PKT_LEN + 16, 0xA5);  // the host's buffer: the header's length is there
    if (chance(90)) {
        mutate(pkt.data(), len);
        ++mutated;
    }
    const uint32_t ifindex = any_if();
    switch (pick(10)) {
    case 0: rc = sdp_rx(pkt.data(), ifindex); break;
    case 1: rc = srp_rx(pkt.data(), ifindex); break;
    default: rc = sdp_rx_pkt(pkt.data(), ifindex); break;
    }
    ++received;
    if (rc == 0) ++accepted;
}

void host_step(int32_t &rc) {
    const uint32_t ifindex = kSdpIfs[pick(4)], srp_if = kSrpIfs[pick(2)];
    switch (pick(16)) {
    case 0: platform_advance(1 + pick(20000)); break;
    case 1: {
        sdp_info local = random_local(ifindex);
        rc = sdp_inst_update(ifindex, &local);
        break;
    }
    case 2: rc = sdp_if_update(ifindex, pick(3)); break;
    case 3:
        rc = sdp_if_delete(ifindex);
        if (chance(70)) {
            sdp_info local = random_local(ifindex);
            rc += sdp_if_add(ifindex, chance(50) ? nullptr : &local) ? 1 : 0;
        }
        break;
    case 4: rc = sdp_change_timeout(1000 + pick(5000), 1 + pick(5)); break;
    case 5: {
        srp_request req = random_request();
        rc = srp_start_request(srp_if, &req);
        break;
    }
    case 6: rc = srp_stop_request(srp_if); break;
    case 7: {
        srp_response rsp = random_response();
        rc = srp_send_response(&rsp, srp_if);
        break;
    }
    case 8:
        rc = srp_if_del(srp_if);
        if (chance(70)) rc += srp_if_add(srp_if, pick(2), 500 + pick(3000));
        break;
    case 9: {
        const unsigned t = pick(SDP_TLV_MAX);
        sdp_pre_process_tlv[t] = chance(50) ? own_pre[t] : chance(50) ? host_pre : nullptr;
        break;
    }
    case 10: sdp_state.dbg_print = pick(2); break;
    case 11: sdp_state.dbg_pkt_dump = pick(2); break;
    case 12: sdp_state.dbg_log = chance(50) ? ring : nullptr; break;
    case 13:
        sdp_state.info_trace = chance(50) ? info_trace : nullptr;
        srp_state.msg_trace = chance(50) ? msg_trace : nullptr;
        break;
    case 14: tod_skew_us += chance(50) ? pick(5000000) : uint64_t(rng() % 4000000000000ull); break;
    default: send_result = chance(80) ? 0 : int(pick(30)); break;
    }
}

void add_records() {
    for (uint32_t ifindex : kSdpIfs) {
        const sdp_inst *inst = nullptr;
        // The instance through its public effects: connected or not, and
        // the records the table holds.
        void *tree = sdp_state.inst_tree;
        if (tree) inst = static_cast<const sdp_inst *>(avl_find(tree, &ifindex));
        if (!inst) {
            step.add(uint32_t(0xdead));
            continue;
        }
        step.add(inst->local);
        step.add(inst->peer);
        step.add(inst->state);
        step.add(inst->rx_count);
        step.add(inst->tx_count);
        step.add(inst->enabled);
        step.add(inst->tx_interval);
        step.add(inst->dead_interval);
        step.add(sdp_if_connected(inst));
    }
    for (uint32_t ifindex : kSrpIfs) {
        void *tree = srp_state.inst_tree;
        const srp_inst *inst =
            tree ? static_cast<const srp_inst *>(avl_find(tree, &ifindex)) : nullptr;
        if (!inst) {
            step.add(uint32_t(0xdead));
            continue;
        }
        step.add(inst->base_period);
        step.add(inst->cur_period);
        step.add(inst->req_state);
        step.add(inst->request);
        step.add(inst->last_msg);
        step.add(inst->rx_count);
        step.add(inst->tx_count);
    }
    step.add(sdp_state.rx_total);
    step.add(sdp_state.tx_total);
    step.add(srp_state.rx_total);
    step.add(srp_state.tx_total);
    step.add(sdp_send_buf);
}

}  // namespace

// The library's clock, virtual: the platform's clock plus a skew the run moves.
extern "C" int gettimeofday(struct timeval *tv, void *) {
    const uint64_t us = platform_now_ms() * 1000 + tod_skew_us;
    tv->tv_sec = time_t(tod_base_s + us / 1000000);
    tv->tv_usec = suseconds_t(us % 1000000);
    return 0;
}

int main(int argc, char **argv) {
    const uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 1;
    const uint64_t steps = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 100000;
    setenv("TZ", "UTC", 1);
    tzset();
    rng.seed(seed);
    report = stdout;
    console = open_memstream(&console_buf, &console_len);
    stdout = console;
    platform_set_shell_sink(ring_line, nullptr);

    sdp_cfg cfg{};
    cfg.u64_4 = 0x0102030405060708ull;
    std::strcpy(cfg.serial_17, "SAT-0001");
    std::memset(cfg.serial_14, 'C', sizeof cfg.serial_14);  // no NUL
    sdp_init(&cfg, sdp_handler, send_pkt, info_trace);
    srp_init(srp_handler, send_pkt, msg_trace);
    std::memcpy(own_pre, sdp_pre_process_tlv, sizeof own_pre);
    ring = sat_debug_init(64);
    for (uint32_t ifindex : kSdpIfs) {
        sdp_if_add(ifindex, nullptr);
        sdp_if_update(ifindex, 1);
    }
    for (uint32_t ifindex : kSrpIfs) srp_if_add(ifindex, 0, 1000);

    for (uint64_t i = 0; i < steps; ++i) {
        step = Hash();
        int32_t rc = -1;
        if (chance(85)) receive_one(rc);
        else host_step(rc);
        step.add(rc);
        add_records();
        take_console();
        if (i % 1000 == 999) sat_debug_vprint(nullptr, ring, 0);
        take_console();
        std::fprintf(report, "%llu %d %016llx\n", static_cast<unsigned long long>(i), int(rc),
                     static_cast<unsigned long long>(step.h));
        // The memory stream grows with the run: start it again now and then.
        if (console_len > (1u << 24)) {
            std::fclose(console);
            std::free(console_buf);
            console_buf = nullptr;
            console_len = console_seen = 0;
            console = open_memstream(&console_buf, &console_len);
            stdout = console;
        }
    }
    std::fflush(report);
    std::fprintf(stderr, "%llu packets received, %llu of them mutated, %llu accepted\n",
                 static_cast<unsigned long long>(received),
                 static_cast<unsigned long long>(mutated),
                 static_cast<unsigned long long>(accepted));
    return 0;
}

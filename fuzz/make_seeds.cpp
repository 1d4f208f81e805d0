// Writes the seed corpora of the fuzz targets: real packets as the library
// builds them (hellos with and without the fcot block, an SRP request and
// response) and the shipped card descriptions.
//   make_seeds FUZZ-CORPUS-DIR CARDS-DIR
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "varize_platform.h"

namespace {

// Filled by keep() while make_packets() runs, then sorted and freed of duplicates. main() and
// write_step_seeds() only read it, so make_packets() has to run first.
std::vector<std::vector<uint8_t>> packets;

// The send callback given to both sdp_init() and srp_init(). It stores a copy of the len bytes, so
// the seed does not depend on how long the library's buffer lives, and returns 0 to report the
// send as done.
int32_t keep(uint32_t, const uint8_t *pkt, uint32_t len) {
    packets.emplace_back(pkt, pkt + len);
    return 0;
}

// Ends the whole program on a failed open or a short write, so callers check nothing. An empty
// vector is no failure: fwrite returns 0, which equals its size, and an empty file results.
void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        // An int, not a char: EOF must stay distinct from the byte 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
        std::fclose(f);
    }
    return out;
}

// Drives the real library through one short session with keep() as its sender. Whatever it sends,
// from calls or from timers, ends up in packets.
void make_packets() {
    sdp_cfg cfg{};
    cfg.u64_4 = 0x1122334455667788ull;
    cfg.u32_1 = 3;
    std::strcpy(cfg.serial_17, "SN-0017");
    std::strcpy(cfg.serial_14, "SN-0014");
    sdp_init(&cfg, nullptr, keep, nullptr);
    srp_init(nullptr, keep, nullptr);

    // A plain hello, sent when the interface is enabled.
    sdp_if_add(1, nullptr);
    sdp_if_update(1, 1);
    // A hello with every field set and the fcot block.
    sdp_info info{};
    info.tx_interval = 5000;
    info.u64_4 = 0x0102030405060708ull;
    info.u32_1 = 1, info.u32_2 = 2, info.u32_3 = 3, info.u32_5 = 5;
    info.link_id = 0x20000002;
    info.u32_7 = 7, info.u32_8 = 8, info.u32_9 = 9, info.u32_10 = 10;
    info.u32_19 = 19, info.u32_20 = 20, info.u32_22 = 22;
    info.timestamp = {1800000000u, 250000u};
    std::strcpy(info.serial_11, "serial eleven");
    std::strcpy(info.serial_12, "serial twelve");
    std::strcpy(info.serial_15, "serial fifteen");
    // Selects the hello that carries the fcot block; interface 1, added without an sdp_info,
    // supplies the plain one.
    info.fcot_valid = 1;
    for (unsigned i = 0; i < SDP_FCOT_INFO_LEN; ++i) info.fcot_info[i] = uint8_t(i * 7);
    sdp_if_add(2, &info);
    sdp_if_update(2, 1);

    srp_if_add(1, 0, 1000);
    srp_request req{};
    req.u32_1 = 0x11;
    req.u64_2 = 0x2222222233333333ull;
    for (unsigned i = 0; i < SRP_BYTES6_LEN; ++i) req.bytes6_4[i] = uint8_t(0xa0 + i);
    for (unsigned i = 0; i < SRP_BYTES36_LEN; ++i) req.bytes36_3[i] = uint8_t(i);
    req.data_len = 40;
    for (unsigned i = 0; i < req.data_len; ++i) req.data[i] = uint8_t('a' + i % 26);
    srp_start_request(1, &req);

    srp_response rsp{};
    rsp.u32_6 = 6, rsp.u32_7 = 7, rsp.u32_8 = 8, rsp.u32_9 = 9, rsp.u32_10 = 10;
    rsp.u32_11 = 11, rsp.u32_12 = 12, rsp.u32_15 = 15, rsp.u32_16 = 16, rsp.u8_13 = 13;
    std::strcpy(reinterpret_cast<char *>(rsp.bytes256_14), "response text");
    srp_send_response(&rsp, 4);
    // The hellos go out on their timers.
    platform_advance(6000);
    sdp_if_delete(1);
    sdp_if_delete(2);
    srp_if_del(1);
    // std::unique drops only neighbours that are equal, hence the sort first. Seed numbers
    // therefore follow the packets' byte order, not the order of sending.
    std::sort(packets.begin(), packets.end());
    packets.erase(std::unique(packets.begin(), packets.end()), packets.end());
}

// fuzz_steps programs (opcodes of fuzz_steps.cpp): each packet above
// delivered, time run past the dead interval, and a callback armed to
// delete, re-add or disable the interface while it is in use.
enum Op : uint8_t {
    // These values are written into the seeds as opcode bytes, and step() in fuzz_steps.cpp
    // switches on the same numbers. The order here must stay that of its Op, or the seeds run
    // other operations.
    kPacket, kAdvance, kAdvanceShort, kEnable, kDeleteSdp, kAddSdp, kUpdateLocal,
    kChangeTimeout, kAddSrp, kDeleteSrp, kStartRequest, kStopRequest, kRespond, kArm, kSendResult
};
// Written as the first argument of kArm, which fuzz_steps.cpp casts to its own Hook by number, so
// position matters here, and likewise for Action below.
enum Hook : uint8_t { kHandlerRx, kHandlerTimeout, kSdpSend, kTraceRx, kTraceTx, kSrpHandler,
                      kSrpTrace, kSrpSend };
enum Action : uint8_t { kNone, kDeleteSdpA, kReaddSdp, kReaddEnableSdp, kDisableSdp,
                        kEnableSdp, kDeleteSrpA, kReaddSrp, kStopRequestA, kStartRequestA,
                        kSendResponse, kChangeTimeoutA };

void write_step_seeds(const std::string &dir) {
    using P = std::vector<uint8_t>;
    // No length is written: the target takes the packet's declared length and skips just that many
    // bytes, so the next opcode may follow directly.
    auto packet_on = [](uint8_t choice, const P &pkt) {
        P p{kPacket, choice};
        p.insert(p.end(), pkt.begin(), pkt.end());
        return p;
    };
    const P past_dead{kAdvance, 0x02, 0x00};  // 512 * 64 ms, past 30 s
    const std::pair<uint8_t, uint8_t> arms[] = {
        {kHandlerRx, kDeleteSdpA},      {kHandlerRx, kReaddEnableSdp},
        {kHandlerTimeout, kReaddSdp},   {kHandlerTimeout, kDisableSdp},
        {kTraceRx, kDeleteSdpA},        {kSdpSend, kReaddSdp},
        {kTraceTx, kDeleteSdpA},        {kSrpHandler, kDeleteSrpA},
        {kSrpSend, kStartRequestA},     {kSrpTrace, kSendResponse},
        {kHandlerTimeout, kChangeTimeoutA},
    };
    // Shared by both kinds of file. Each choice writes one plain and eleven armed programs, so the
    // first packet gives plain0, armed1 to armed11, then plain12.
    int n = 0;
    for (const auto &pkt : packets) {
        for (uint8_t choice : {0, 3, 0x43}) {  // 0x43: on 4, the SRP handler refuses
            // One byte of value 0, not an empty program: fuzz_steps reads the first byte as its
            // trace setting, before any opcode.
            P prog{0};
            auto add = [&](const P &part) { prog.insert(prog.end(), part.begin(), part.end()); };
            add(packet_on(choice, pkt));
            add(past_dead);
            write_file(dir + "plain" + std::to_string(n++), prog);
            for (const auto &a : arms) {
                // Trace byte, then the arming step, placed ahead of the packet so that the hook is
                // ready when the packet arrives. The last 0 is the target: below 128 means the
                // callback's own interface.
                P armed{0, kArm, a.first, a.second, 0};
                const P p = packet_on(choice, pkt);
                armed.insert(armed.end(), p.begin(), p.end());
                armed.insert(armed.end(), past_dead.begin(), past_dead.end());
                armed.insert(armed.end(), p.begin(), p.end());  // again, after the action
                armed.insert(armed.end(), past_dead.begin(), past_dead.end());
                write_file(dir + "armed" + std::to_string(n++), armed);
            }
        }
    }
    // The host's own operations between packets.
    write_file(dir + "ops", {0, kChangeTimeout, 0x03, 0xE8, 2, kEnable, 2, 0, kAdvance, 0, 200,
                             kAddSrp, 4, 0, 9, kStartRequest, 4, 0, 40, 0, 0, 0, 9,
                             kAdvance, 0, 100, kStopRequest, 4, kRespond, 3, 0xAB,
                             kSendResult, 255, kAdvance, 0, 100, kDeleteSdp, 0, kAddSdp, 0,
                             kUpdateLocal, 0, 1, 2, 3, 4, 'a', 'b', 'c', 0, 0, 0, 0, 0,
                             kEnable, 0, 1, kAdvanceShort, 200});
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FUZZ-CORPUS-DIR CARDS-DIR\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    // The empty string comes first because mkdir creates one level only, and the others lie inside
    // that directory. Results are ignored, so a directory that already exists is fine.
    for (const char *t : {"", "/fuzz_rx_pkt", "/fuzz_steps", "/fuzz_trace", "/fuzz_card"})
        mkdir((out + t).c_str(), 0755);

    make_packets();
    for (const auto &p : packets)
        std::printf("type %u, %zu bytes\n", unsigned(((p[0] << 8) | p[1]) & 0x0FFF), p.size());
    // Four distinct packets are expected: two hellos, a request and a response. Counting happens
    // after duplicates are removed and before any seed is written.
    if (packets.size() < 4) {
        std::fprintf(stderr, "only %zu packets were sent\n", packets.size());
        return 1;
    }
    // fuzz_rx_pkt: the first byte picks the interface (index into
    // fuzz::kIfChoice): SDP on 1 and 3, SRP on 1 and 4, and on 4 with the
    // SRP handler refusing (bit 6).
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto &p = packets[i];
        // fuzz_trace takes its whole input as the packet, so no selector byte goes in front.
        write_file(out + "/fuzz_trace/pkt" + std::to_string(i), p);
        for (uint8_t choice : {0, 2, 3, 0x43}) {
            std::vector<uint8_t> in{choice};
            in.insert(in.end(), p.begin(), p.end());
            // Choices 3 and 0x43 name the same interface, since 0x43 & 0x3f is 3. The "-refused"
            // suffix keeps the second file from overwriting the first.
            write_file(out + "/fuzz_rx_pkt/pkt" + std::to_string(i) + "-if" +
                           std::to_string(fuzz::kIfChoice[choice & 0x3f]) +
                           (choice & 0x40 ? "-refused" : ""),
                       in);
        }
    }
    write_step_seeds(out + "/fuzz_steps/");
    if (DIR *d = opendir(argv[2])) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // The length test comes first because size() - 5 would wrap around for a shorter name
            // and substr would throw.
            if (name.size() > 5 && name.substr(name.size() - 5) == ".json")
                write_file(out + "/fuzz_card/" + name, read_file(std::string(argv[2]) + "/" + name));
        }
        closedir(d);
    }
    std::printf("%zu packets written\n", packets.size());
    return 0;
}

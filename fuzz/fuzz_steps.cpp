// A host's life in steps: packets, time passing (past dead intervals), the
// host's own operations, and actions armed on callbacks that delete, re-add,
// disable or enable interfaces and start, stop or answer requests from
// inside the library's calls.  The first input byte sets the traces; then
// each step is one opcode byte and its arguments, until the input ends.
//
// Every step is checked against the model of world.h; ASan catches a
// callback that frees what the library still uses.
#include "fuzz_common.h"

namespace {

using namespace fuzz;

enum Op : uint8_t {
    kPacket,         // selector, then the packet (its declared length)
    kAdvance,        // u16 * 64 ms
    kAdvanceShort,   // u8 ms
    kEnable,         // interface, enable byte
    kDeleteSdp,      // interface
    kAddSdp,         // interface
    kUpdateLocal,    // interface, u32_7, serial_13 text bytes
    kChangeTimeout,  // u16 interval (at least 1000), multiplier byte
    kAddSrp,         // interface, defer byte, u8 period * 37 + 200
    kDeleteSrp,      // interface
    kStartRequest,   // interface, u16 data_len, u32_1
    kStopRequest,    // interface
    kRespond,        // interface, u8_13
    kArm,            // hook, action, target (0: the callback's own)
    kSendResult,     // byte: 128 and above, send_pkt fails
    kOpCount
};

constexpr unsigned kMaxSteps = 48;
// Virtual time one input may use (about 4.6 hours): past any dead interval
// several times, while a request whose sends all fail, re-sent every base
// period, stays affordable.
constexpr uint64_t kTimeBudgetMs = 16u << 20;
uint64_t time_left = 0;

void advance(uint64_t ms) {
    if (ms > time_left) ms = time_left;
    time_left -= ms;
    world::advance(ms);
}

void step(Input &in) {
    switch (in.u8() % kOpCount) {
    case kPacket: {
        // Bit 6 of the selector: the SRP handler refuses the message.
        const uint8_t selector = in.u8();
        Packet pkt(in.rest(), in.left());
        in.skip(pkt.taken());
        world::deliver(pkt, interface_of(selector & 0x3f), selector & 0x40 ? 7 : 0);
        break;
    }
    case kAdvance: advance(uint64_t(in.u16()) * 64); break;
    case kAdvanceShort: advance(in.u8()); break;
    case kEnable: {
        const uint32_t ifindex = interface_of(in.u8());
        world::sdp_enable(ifindex, in.u8() & 0x81);  // 0x80: high bits do not count
        break;
    }
    case kDeleteSdp: world::sdp_delete(interface_of(in.u8())); break;
    case kAddSdp: world::sdp_add(interface_of(in.u8()), nullptr); break;
    case kUpdateLocal: {
        const uint32_t ifindex = interface_of(in.u8());
        sdp_info local = sample_local();
        local.u32_7 = in.u32();
        in.bytes(local.serial_13, 8);  // may hold no NUL before other bytes
        world::sdp_update(ifindex, local);
        break;
    }
    case kChangeTimeout: {
        const uint32_t interval = 1000 + in.u16();
        world::change_timeout(interval, in.u8() % 12);
        break;
    }
    case kAddSrp: {
        const uint32_t ifindex = interface_of(in.u8());
        const uint32_t defer = in.u8() & 1;
        world::srp_add(ifindex, defer, uint32_t(in.u8()) * 37 + 200);
        break;
    }
    case kDeleteSrp: world::srp_delete(interface_of(in.u8())); break;
    case kStartRequest: {
        const uint32_t ifindex = interface_of(in.u8());
        static srp_request req;
        std::memset(&req, 0, sizeof req);
        req.data_len = in.u16() % 4100;  // a few do not fit a packet
        req.u32_1 = in.u32();
        for (uint32_t i = 0; i < req.data_len && i < SRP_DATA_MAX; ++i) req.data[i] = uint8_t(i);
        world::srp_start(ifindex, req);
        break;
    }
    case kStopRequest: world::srp_stop(interface_of(in.u8())); break;
    case kRespond: {
        const uint32_t ifindex = interface_of(in.u8());
        srp_response rsp;
        std::memset(&rsp, 0, sizeof rsp);
        rsp.u8_13 = in.u8();
        rsp.u32_9 = 9;
        world::srp_respond(ifindex, rsp);
        break;
    }
    case kArm: {
        const auto hook = Hook(in.u8() % uint8_t(Hook::count));
        const auto action = Action(in.u8() % uint8_t(Action::count));
        const uint8_t t = in.u8();
        world::arm(hook, action, t < 128 ? 0 : interface_of(t));
        break;
    }
    case kSendResult: world::set_send_result(in.u8() < 128 ? 0 : 5); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::set_target_name("fuzz_steps");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Input in(data, size);
    world::begin(in.u8() & 3);
    time_left = kTimeBudgetMs;
    build_interfaces();
    for (unsigned n = 0; n < kMaxSteps && !in.empty(); ++n) step(in);
    world::end();
    return 0;
}

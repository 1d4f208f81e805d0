// Receiving SDP packets: header checks, the TLV walk, decoding, the hooks,
// the time-stamp warnings, the peer record, the dead timer and counters.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "debug/report.h"
#include "fixture.h"
#include "link.h"
#include "sdp/sdp_internal.h"
#include "varize_platform.h"

namespace {

using vt::PacketBuilder;
using Bytes = std::vector<uint8_t>;

// The interface under test. sdp_rx and the too-old warnings print it in hex, so it appears as
// "if(10)" in errors and "if 0x10" elsewhere.
constexpr uint32_t kIf = 0x10;
const std::string kFailed = "Err: sdp_rx: Failed to process packet on if(10)\n";

// Hook calls in the order they happened.
std::vector<std::string> events;
// Full copies of the records passed to the trace hook, so a test can compare them byte for byte
// after sdp_rx has returned.
std::vector<sdp_info> traced;

// Trace hook handed to sdp_init. It looks the instance up again by the record's ifindex so that
// the event holds the state at the moment of the call; 99 marks a record whose interface has no
// instance.
int record_trace(sdp_info *info, const char *tag) {
    traced.push_back(*info);
    const sdp_inst *inst = sdp_inst_find(info->ifindex);
    events.push_back(std::string("trace ") + tag + " state " +
                     std::to_string(inst ? inst->state : 99));
    return 0;
}

// Receive handler handed to sdp_init. record_handler must run first: it appends the call, and
// back() then reads the state stored with that same call. Sharing `events` with record_trace is
// what makes the order of the two hooks testable.
int handler_logged(sdp_info *first, sdp_info *second) {
    vt::record_handler(first, second);
    events.push_back("handler state " + std::to_string(vt::handler_calls.back().state));
    return 0;
}

// The virtual clock as whole seconds, cut down rather than rounded: 1005 ms after the start gives
// kEpoch + 1.
uint32_t now_sec() { return vt::kEpoch + uint32_t(platform_now_ms() / 1000); }

// A time stamp as the warnings show it in UTC ("MM/DD/YYYY HH:MM:SS.u",
// microseconds unpadded), worked out here from the civil calendar rather
// than by the library's formatter.
std::string utc_text(uint32_t sec, uint32_t usec) {
    // Splits the stamp into whole days and seconds of the day. The arithmetic is signed 64-bit, so
    // stamps beyond 2^31 need no special handling.
    const int64_t days = sec / 86400, rest = sec % 86400;
    // Shifts the day count to start on 1 March of year 0, so that a leap day falls at the end of a
    // year, then cuts it into 400-year eras of 146097 days. For sec = 0, z is 719468, era is 4 and
    // doe is 135080.
    const int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    // Year within the era, with leap days taken out before dividing by 365. Continuing with sec =
    // 0: (135080 - 92 + 3 - 0) / 365 = 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day within the year that began on 1 March: 135080 - (134685 + 92 - 3) = 306 in the same
    // example.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March here, and 153 is the number of days in five successive months
    // from March. Day 306 gives mp = 10 and day = 1.
    const int64_t mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1;
    // Moves back to January-based months. January and February belong to the next calendar year,
    // hence the added 1: mp = 10 gives month 1, and 369 + 1600 + 1 gives 1970.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9, year = yoe + era * 400 + (month <= 2);
    char text[48];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%u", int(month), int(day),
                  int(year), int(rest / 3600), int(rest / 60 % 60), int(rest % 60), usec);
    return text;
}

// Fixture for one interface, kIf, with the trace and handler hooks installed. The interface is
// added but not enabled, so a test that needs the dead timer or the TX_ONLY state has to call
// enable() first, and one that wants an earlier peer record calls prime() after that.
class SdpRx : public vt::LibraryTest {
protected:
    // The base SetUp comes first because sdp_init and sdp_if_add build on it. The recorders are
    // globals that outlive a test, so they are emptied here, and the console is drained last to
    // drop what the setup printed.
    void SetUp() override {
        vt::LibraryTest::SetUp();
        vt::handler_calls.clear();
        events.clear();
        traced.clear();
        ASSERT_EQ(0, sdp_init(nullptr, handler_logged, vt::record_send, record_trace));
        inst = sdp_if_add(kIf, nullptr);
        ASSERT_NE(nullptr, inst);
        console.take();
    }

    // Brings the interface up, then forgets what that caused: the packet sent, the hook events,
    // the console text and the platform call counts. Tests can therefore count timer calls from
    // zero. handler_calls is left alone; prime() clears it.
    void enable() {
        ASSERT_EQ(0, sdp_if_update(kIf, 1));
        vt::sent.clear();
        events.clear();
        traced.clear();
        console.take();
        platform_reset_calls();
    }

    // sdp_rx is given no buffer size, only the pointer, so the length field in the header is all
    // it has to tell where the packet ends. The tests with a false length field depend on this.
    int rx(const Bytes &pkt) { return sdp_rx(pkt.data(), kIf); }

    // A packet stamped with the current time: no time-stamp warning once
    // a first packet has been accepted.
    static PacketBuilder fresh(uint32_t interval = 3000) {
        return std::move(PacketBuilder(interval).timestamp(now_sec(), 0));
    }

    // Accepts a first packet so that later ones get no loss warning.
    void prime() {
        // The first packet is compared with an empty peer record whose stamp is 0, which would
        // print a loss warning. Clearing handler_calls lets a test find its own packet at index 0,
        // but the counters are kept: rx_count is already 1 afterwards.
        ASSERT_EQ(0, rx(fresh().finish()));
        console.take();
        vt::handler_calls.clear();
        events.clear();
        traced.clear();
    }

    // The library's own instance for kIf, as returned by sdp_if_add. Tests read its fields
    // directly instead of going through an accessor.
    sdp_inst *inst = nullptr;
};

// ---------------------------------------------------------------- refused

struct Refused {
    // Also becomes the test's name once other characters are turned into underscores, so two names
    // must still differ after that change.
    const char *name;
    Bytes pkt;
    // Exact text, newlines included, because the first and third tests compare the whole output.
    std::string messages;  // before the "Failed to process" line
};

// Named by its case: the default printer would show the padding bytes.
void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

Bytes fill(size_t n, uint8_t v = 0) { return Bytes(n, v); }

// The two lines printed when a pre-processor refuses a TLV: its own, then the one from
// sdp_rx_process. `word` exists because the fcot check spells it "TLv" and the others "Tlv".
std::string preproc(const char *op, int type, int len, const char *word = "Tlv") {
    return std::string("Err: ") + op + ": Invalid " + word +
           " length. type=" + std::to_string(type) + ", length=" + std::to_string(len) +
           "\nErr: sdp_rx_process: Error processing the packet\n";
}

// The single line printed when sdp_rx_process itself finds the fault, before any pre-processor
// reports one.
std::string process(const std::string &text) { return "Err: sdp_rx_process: " + text + "\n"; }

// The builder's header takes 8 bytes, so 4089 more make 4097, one above the limit. bytes() appends
// bare bytes, raw_tlv() writes the length it is told whatever the value holds, and finish(n) puts
// n in the length field without cutting the data. Two u32 TLVs make 24 bytes: finish(18) leaves 2
// bytes of the second header, while finish(20) leaves its header whole but no value.
std::vector<Refused> refused_cases() {
    // The TLV length limits are checked before the packet end. Length 65535 with 4 bytes of value
    // is therefore "too large" and not "runs past", while 512, the largest length allowed, gets as
    // far as the end check. A text TLV must be exactly 68 long, 4 of header and 64 of text, so 67
    // and 72 both fail.
    return {
        {"version 0", PacketBuilder(3000, 1, 0).finish(), process("version mismatch")},
        {"version 2", PacketBuilder(3000, 1, 2).finish(), process("version mismatch")},
        {"version 15 type 1", PacketBuilder(3000, 1, 15).finish(), process("version mismatch")},
        {"type 0", PacketBuilder(3000, 0).finish(), process("Unknown SDP type 0")},
        {"type 5", PacketBuilder(3000, 5).finish(), process("Unknown SDP type 5")},
        {"type 4095", PacketBuilder(3000, 0xFFF).finish(), process("Unknown SDP type 4095")},
        {"length 4097", PacketBuilder().bytes(fill(4089)).finish(),
         process("length: 4097 exceeded max")},
        {"length 65535", PacketBuilder().bytes(fill(65527)).finish(),
         process("length: 65535 exceeded max")},
        {"interval 999", PacketBuilder(999).finish(), process("tx_interval error: 999")},
        {"interval 200001", PacketBuilder(200001).finish(), process("tx_interval error: 200001")},
        {"interval 0", PacketBuilder(0).finish(), process("tx_interval error: 0")},
        {"interval 0xFFFFFFFF", PacketBuilder(0xFFFFFFFFu).finish(),
         process("tx_interval error: -1")},
        // Fewer than 4 bytes left where a TLV header should start.
        {"1 byte after header", PacketBuilder().bytes({0}).finish(),
         process("tlv header truncated: 1 bytes left")},
        {"3 bytes after header", PacketBuilder().bytes({0, 1, 0}).finish(),
         process("tlv header truncated: 3 bytes left")},
        {"2 bytes after a good TLV", PacketBuilder().u32(1, 5).bytes({0, 1}).finish(),
         process("tlv header truncated: 2 bytes left")},
        // The length field ends the packet inside a TLV header.
        {"length cuts a TLV header", PacketBuilder().u32(1, 5).u32(2, 6).finish(18),
         process("tlv header truncated: 2 bytes left")},
        // TLV values running past the end of the packet.
        {"u32 TLV cut short", PacketBuilder().raw_tlv(1, 8, {0, 0}).finish(),
         process("tlv type 1 length 8 runs past the packet end")},
        {"unknown type cut short", PacketBuilder().raw_tlv(30, 20, fill(4)).finish(),
         process("tlv type 30 length 20 runs past the packet end")},
        {"text TLV cut short", PacketBuilder().raw_tlv(11, 68, fill(10, 'a')).finish(),
         process("tlv type 11 length 68 runs past the packet end")},
        {"length field cuts the last TLV", PacketBuilder().u32(1, 5).u32(2, 6).finish(20),
         process("tlv type 2 length 8 runs past the packet end")},
        {"length 512 TLV in a short packet", PacketBuilder().raw_tlv(24, 512, fill(100)).finish(),
         process("tlv type 24 length 512 runs past the packet end")},
        // A length below 4 would stall the walk.
        {"TLV length 0", PacketBuilder().raw_tlv(1, 0, fill(4)).finish(),
         process("tlv type 1 length too small: 0")},
        {"TLV length 1", PacketBuilder().raw_tlv(1, 1, fill(4)).finish(),
         process("tlv type 1 length too small: 1")},
        {"TLV length 2", PacketBuilder().raw_tlv(0, 2, {}).finish(),
         process("tlv type 0 length too small: 2")},
        {"TLV length 3, unknown type", PacketBuilder().raw_tlv(30, 3, fill(4)).finish(),
         process("tlv type 30 length too small: 3")},
        {"TLV length 513", PacketBuilder().raw_tlv(30, 513, fill(509)).finish(),
         process("tlv type 30 length too large: 513")},
        {"TLV length 65535", PacketBuilder().raw_tlv(1, 0xFFFF, fill(4)).finish(),
         process("tlv type 1 length too large: 65535")},
        // Each pre-processor class with a wrong length.
        {"u32 TLV of 12", PacketBuilder().raw_tlv(2, 12, fill(8)).finish(),
         preproc("sdp_pre_proc_u32tlv", 2, 12)},
        {"link id TLV of 4", PacketBuilder().raw_tlv(6, 4, {}).finish(),
         preproc("sdp_pre_proc_u32tlv", 6, 4)},
        {"u32_22 TLV of 9", PacketBuilder().raw_tlv(22, 9, fill(5)).finish(),
         preproc("sdp_pre_proc_u32tlv", 22, 9)},
        {"u64 TLV of 8", PacketBuilder().raw_tlv(4, 8, fill(4)).finish(),
         preproc("sdp_pre_proc_u64tlv", 4, 8)},
        {"timestamp TLV of 8", PacketBuilder().raw_tlv(18, 8, fill(4)).finish(),
         preproc("sdp_pre_proc_timestamp", 18, 8)},
        {"text TLV of 67", PacketBuilder().raw_tlv(11, 67, fill(63, 'a')).finish(),
         preproc("sdp_pre_proc_serial", 11, 67)},
        {"text TLV of 72", PacketBuilder().raw_tlv(17, 72, fill(68, 'a')).finish(),
         preproc("sdp_pre_proc_serial", 17, 72)},
        {"fcot TLV of 420", PacketBuilder().raw_tlv(21, 420, fill(416)).finish(),
         preproc("sdp_pre_proc_fcot_info", 21, 420, "TLv")},
        // One bad TLV refuses the good ones around it.
        {"bad TLV after good ones",
         PacketBuilder()
             .u32(1, 7)
             .timestamp(vt::kEpoch, 0)
             .text(11, "x")
             .raw_tlv(2, 12, fill(8))
             .u32(3, 9)
             .finish(),
         preproc("sdp_pre_proc_u32tlv", 2, 12)},
        {"cut TLV after good ones",
         PacketBuilder().u32(1, 7).u32(8, 1).raw_tlv(30, 9, {1}).finish(),
         process("tlv type 30 length 9 runs past the packet end")},
    };
}

// Runs each malformed packet through the three tests below, every time with a new instance from
// SetUp.
class SdpRxRefused : public SdpRx, public ::testing::WithParamInterface<Refused> {};

// A refused packet must leave no trace except its messages: one bad TLV means that nothing decoded
// from the good ones may reach the peer record, the counters, the hooks or the timers.
TEST_P(SdpRxRefused, ReportsAndLeavesEverythingAsItWas) {
    const Refused &c = GetParam();
    enable();
    prime();  // a peer record, a running dead timer and counters to keep
    sdp_inst before;
    // Copied as raw bytes, padding included, because the later memcmp compares padding too.
    std::memcpy(&before, inst, sizeof before);
    sdp_module_state state_before;
    std::memcpy(&state_before, &sdp_state, sizeof state_before);
    // The deadline is kept as well as the call count, to show that the refused packet did not
    // extend the life of the peer.
    const uint64_t deadline = platform_timer_deadline(inst->dead_timer);
    // Must come after prime(), whose accepted packet created and started the dead timer; those
    // calls would otherwise be counted against the refused packet.
    platform_reset_calls();

    EXPECT_EQ(VARIZE_EINVAL, rx(c.pkt));

    EXPECT_EQ(c.messages + kFailed, console.take());
    // Covers the state, the peer record, rx_count and the dead interval in one comparison.
    EXPECT_EQ(0, std::memcmp(&before, inst, sizeof before));
    EXPECT_EQ(0, std::memcmp(&state_before, &sdp_state, sizeof sdp_state));
    EXPECT_TRUE(vt::handler_calls.empty());
    EXPECT_TRUE(traced.empty());
    EXPECT_EQ(0u, platform_timer_calls());
    EXPECT_EQ(deadline, platform_timer_deadline(inst->dead_timer));
}

// With every debug switch on the packet is traced and announced first, and
// neither the trace nor the walk reads beyond the packet (sanitizer build).
TEST_P(SdpRxRefused, TracedWithinThePacketWhenDumping) {
    // Runs on an instance that is neither enabled nor primed. Only `inst` is saved, so switching
    // the debug flags on afterwards does not disturb the comparison.
    const Refused &c = GetParam();
    sdp_inst before;
    std::memcpy(&before, inst, sizeof before);
    sdp_state.dbg_print = 1;
    sdp_state.dbg_pkt_dump = 1;

    EXPECT_EQ(VARIZE_EINVAL, rx(c.pkt));

    const std::string out = console.take();
    EXPECT_EQ(0u, out.find("sdp_rx: received SDP packet on if 0x10\nSdp Hdr: ")) << out;
    // Only the start and the end of the output are fixed. What the dump prints between them
    // depends on the packet, so it is not compared.
    const std::string tail = c.messages + kFailed;
    // Guards the subtraction below, which is unsigned and would wrap if the output were shorter
    // than the expected tail.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
    EXPECT_EQ(0, std::memcmp(&before, inst, sizeof before));
}

// Returns the ring's messages starting from entry 0. That is the order of logging only as long as
// the ring has not wrapped, so tests give it more entries than they expect lines: 16 for at most
// three error lines.
std::vector<std::string> ring_lines() {
    std::vector<std::string> lines;
    const sat_debug_ring *ring = sdp_state.dbg_log;
    for (uint32_t i = 0; i < ring->next_idx && i < ring->num_entries; ++i)
        lines.emplace_back(ring->entries[i].msg);
    return lines;
}

// The ring copy of each error drops the blank after "Err:".
TEST_P(SdpRxRefused, RingGetsEachErrorWithoutTheBlank) {
    const Refused &c = GetParam();
    // Attached after SetUp, so the ring holds only what this packet logs.
    sdp_state.dbg_log = sat_debug_init(16);
    ASSERT_NE(nullptr, sdp_state.dbg_log);

    EXPECT_EQ(VARIZE_EINVAL, rx(c.pkt));

    std::vector<std::string> want;
    const std::string console_text = c.messages + kFailed;
    // Cuts the expected console text into one string per message, keeping the newline. Every
    // message ends in one, so find() succeeds on each pass.
    for (size_t at = 0; at < console_text.size();) {
        const size_t end = console_text.find('\n', at) + 1;
        std::string line = console_text.substr(at, end - at);
        ASSERT_EQ(0u, line.find("Err: ")) << line;
        // Skips the five characters of "Err: " and puts four back: "Err: sdp_rx: ..." becomes
        // "Err:sdp_rx: ...".
        want.push_back("Err:" + line.substr(5));
        at = end;
    }
    EXPECT_EQ(want, ring_lines());
    console.take();
}

INSTANTIATE_TEST_SUITE_P(Malformed, SdpRxRefused, ::testing::ValuesIn(refused_cases()),
                         [](const ::testing::TestParamInfo<Refused> &info) {
                             std::string n;
                             // Test names may hold only letters, digits and underscores, so "u32
                             // TLV of 12" becomes "u32_TLV_of_12". The cast is needed because
                             // isalnum is undefined for negative char values.
                             for (const char *p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// ---------------------------------------------------------------- accepted oddities

struct Accepted {
    const char *name;
    Bytes tlvs;                  // after a time stamp of the current time
    std::string messages;        // exact console output
    // A plain function pointer, so the lambdas in the table cannot capture anything; values they
    // need are written out or computed again inside them.
    void (*expect)(sdp_info *);  // what the decoded record holds beyond the blank one
};

void PrintTo(const Accepted &c, std::ostream *os) { *os << c.name; }

// Drops the header so that the test can append the TLVs to a packet of its own, whose finish()
// then writes a length that fits the whole.
Bytes tlvs(const PacketBuilder &b) {
    Bytes all = b.finish();
    return Bytes(all.begin() + SDP_HDR_LEN, all.end());
}

// Copies `head` without its NUL into a field of `total` bytes. With the default padding the zeros
// end the text; with any other padding the caller has to place the NUL. `head` must fit into
// `total`, as the loop checks only for the end of the text.
Bytes text_value(const char *head, size_t total = SDP_SERIAL_LEN, uint8_t pad = 0) {
    Bytes v(total, pad);
    for (size_t i = 0; head[i]; ++i) v[i] = uint8_t(head[i]);
    return v;
}

// A pattern in which neighbouring bytes differ (1, 8, 15 and so on, wrapping at 256), so a shifted
// copy shows up. Bytes 24 to 31 are overwritten with a number in big-endian order, the one part of
// the block that decoding converts.
Bytes fcot_block() {
    Bytes v(SDP_FCOT_INFO_LEN);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7 + 1);
    vt::put_be64(v.data() + 24, 0x0102030405060708ull);
    return v;
}

// Packets that look odd but must be accepted. Lengths are not enforced for types the decoder does
// not know, nor for type 23, which is ignored when too short and read from its first word when too
// long.
std::vector<Accepted> accepted_cases() {
    // A link id in wire form (type 6). Decoding replaces the top byte with 0x20 and keeps the
    // lower three, so this becomes 0x20000009.
    const uint32_t wire9 = 0x1F000009u;
    // A repeated TLV overwrites the earlier one. This also holds for the time stamp the test puts
    // in front: no time has passed, so a second stamp of kEpoch with 77 changes only the
    // microseconds.
    return {
        {"type 0 reported and skipped", tlvs(PacketBuilder().raw_tlv(0, 8, fill(4, 0xAA))),
         "Err: sdp_decode_tlv: Unknown TLV type(0)\n", [](sdp_info *) {}},
        {"type 0 of 4 bytes", tlvs(PacketBuilder().raw_tlv(0, 4, {})),
         "Err: sdp_decode_tlv: Unknown TLV type(0)\n", [](sdp_info *) {}},
        {"type 24 skipped silently", tlvs(PacketBuilder().u32(24, 5).u32(1, 3)), "",
         [](sdp_info *i) { i->u32_1 = 3; }},
        {"type 30 of 20 skipped silently", tlvs(PacketBuilder().tlv(30, fill(16, 0xFF))), "",
         [](sdp_info *) {}},
        {"type 65535 of 512 skipped silently", tlvs(PacketBuilder().tlv(0xFFFF, fill(508, 1))), "",
         [](sdp_info *) {}},
        {"bad length of an unknown type", tlvs(PacketBuilder().raw_tlv(25, 5, {1})), "",
         [](sdp_info *) {}},
        {"duplicated u32", tlvs(PacketBuilder().u32(1, 5).u32(9, 1).u32(1, 9)), "",
         [](sdp_info *i) {
             // The last of the two type 1 TLVs wins, and the type 9 between them is kept.
             i->u32_1 = 9;
             i->u32_9 = 1;
         }},
        {"duplicated text", tlvs(PacketBuilder().text(13, "aaaa").text(13, "bbbb")), "",
         [](sdp_info *i) { std::strcpy(i->serial_13, "bbbb"); }},
        {"duplicated time stamp", tlvs(PacketBuilder().timestamp(vt::kEpoch, 77)), "",
         [](sdp_info *i) { i->timestamp.tv_usec = 77; }},
        {"text without NUL cut to 63", tlvs(PacketBuilder().tlv(14, fill(64, 'A'))), "",
         [](sdp_info *i) { std::memset(i->serial_14, 'A', 63); }},
        {"text abc then zeros", tlvs(PacketBuilder().tlv(15, text_value("abc"))), "",
         [](sdp_info *i) { std::strcpy(i->serial_15, "abc"); }},
        {"text bytes after the NUL dropped",
         tlvs(PacketBuilder().tlv(16,
                                  [] {
                                      // Leaves 'z' bytes behind the NUL. The record is compared
                                      // whole, so any of them copied into it would fail the test.
                                      Bytes v = text_value("abc", SDP_SERIAL_LEN, 'z');
                                      v[3] = 0;
                                      return v;
                                  }())),
         "", [](sdp_info *i) { std::strcpy(i->serial_16, "abc"); }},
        {"u64 most significant byte first", tlvs(PacketBuilder().u64(4, 0x1122334455667788ull)), "",
         [](sdp_info *i) { i->u64_4 = 0x1122334455667788ull; }},
        {"numbered u32 fields",
         tlvs(PacketBuilder()
                  .u32(2, 2)
                  .u32(3, 3)
                  .u32(5, 5)
                  .u32(7, 7)
                  .u32(8, 8)
                  .u32(10, 10)
                  .u32(19, 19)
                  .u32(20, 20)
                  .u32(22, 22)),
         "",
         [](sdp_info *i) {
             i->u32_2 = 2;
             i->u32_3 = 3;
             i->u32_5 = 5;
             i->u32_7 = 7;
             i->u32_8 = 8;
             i->u32_10 = 10;
             i->u32_19 = 19;
             i->u32_20 = 20;
             i->u32_22 = 22;
         }},
        {"fcot block", tlvs(PacketBuilder().tlv(21, fcot_block())), "",
         [](sdp_info *i) {
             Bytes block = fcot_block();
             std::memcpy(i->fcot_info, block.data(), block.size());
             // The eight bytes at offset 24 are expected in the host's byte order, and the rest of
             // the block exactly as sent.
             const uint64_t v = 0x0102030405060708ull;
             std::memcpy(i->fcot_info + 24, &v, sizeof v);
             i->fcot_valid = 1;
         }},
        // Link-id rules: the raw TLV always wins, the wire form only fills
        // a link id that is still 0.
        {"link id raw then wire", tlvs(PacketBuilder().u32(23, 5).u32(6, wire9)), "",
         [](sdp_info *i) { i->link_id = 5; }},
        {"link id wire then raw", tlvs(PacketBuilder().u32(6, wire9).u32(23, 5)), "",
         [](sdp_info *i) { i->link_id = 5; }},
        {"link id wire alone", tlvs(PacketBuilder().u32(6, wire9)), "",
         [](sdp_info *i) { i->link_id = 0x20000009u; }},
        {"link id raw 0 then wire", tlvs(PacketBuilder().u32(23, 0).u32(6, wire9)), "",
         [](sdp_info *i) { i->link_id = 0x20000009u; }},
        {"link id wire top byte replaced", tlvs(PacketBuilder().u32(6, 0xFFABCDEFu)), "",
         [](sdp_info *i) { i->link_id = 0x20ABCDEFu; }},
        {"raw link id too short to hold one is ignored", tlvs(PacketBuilder().tlv(23, {0x20, 0})),
         "", [](sdp_info *) {}},
        {"link id raw of 12 uses its first word",
         tlvs(PacketBuilder().tlv(23, {0x20, 0, 0, 0x42, 0xDE, 0xAD, 0xBE, 0xEF})), "",
         [](sdp_info *i) { i->link_id = 0x20000042u; }},
    };
}

class SdpRxAccepted : public SdpRx, public ::testing::WithParamInterface<Accepted> {};

// Checks the whole record, not just the fields a case sets, so a TLV that spills into a
// neighbouring field fails too.
TEST_P(SdpRxAccepted, DecodesIntoTheNewPeerRecord) {
    const Accepted &c = GetParam();
    // Gives the handler a known previous record and keeps the loss warning out of the console,
    // which is compared exactly.
    prime();
    const sdp_info old_peer = inst->peer;
    Bytes pkt = fresh().bytes(c.tlvs).finish();

    EXPECT_EQ(0, rx(pkt));

    EXPECT_EQ(c.messages, console.take());
    // Starts from a blank record for this interface and interval, then adds the stamp from fresh()
    // and whatever the case expects.
    sdp_info expected = vt::blank_info(kIf, 3000);
    expected.timestamp.tv_sec = now_sec();
    c.expect(&expected);
    ASSERT_EQ(1u, vt::handler_calls.size());
    EXPECT_EQ(0, std::memcmp(&expected, &vt::handler_calls[0].first, sizeof expected));
    // The second record is the peer as it was before this packet. The handler therefore sees old
    // and new together, though inst->peer holds only the new one by the time the test looks.
    EXPECT_EQ(0, std::memcmp(&old_peer, &vt::handler_calls[0].second, sizeof old_peer));
    EXPECT_EQ(0, std::memcmp(&expected, &inst->peer, sizeof expected));
    // One from prime() and one from this packet.
    EXPECT_EQ(2u, inst->rx_count);
}

INSTANTIATE_TEST_SUITE_P(Oddities, SdpRxAccepted, ::testing::ValuesIn(accepted_cases()),
                         [](const ::testing::TestParamInfo<Accepted> &info) {
                             std::string n;
                             for (const char *p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// ---------------------------------------------------------------- header

TEST_F(SdpRx, IntervalBoundsAreInclusive) {
    // Enabled first, since a disabled interface gets no dead timer. The dead interval is the
    // received interval times the multiplier of 10: 1000 gives 10000 ms and 200000 gives 2000000
    // ms.
    enable();
    for (uint32_t interval : {1000u, 200000u}) {
        EXPECT_EQ(0, rx(fresh(interval).finish())) << interval;
        EXPECT_EQ(interval, inst->peer.tx_interval);
        EXPECT_EQ(interval * 10, inst->dead_interval);
        EXPECT_EQ(interval * 10, platform_timer_period(inst->dead_timer));
    }
    EXPECT_EQ(2u, inst->rx_count);
}

TEST_F(SdpRx, LengthOf4096IsAccepted) {
    PacketBuilder b = fresh();
    while (b.finish().size() + SDP_TLV_MAX_LEN <= SDP_MAX_PKT_LEN) b.tlv(30, fill(508));
    // Fills the gap exactly. The TLV's own header takes 4 of the bytes left, so with 492 bytes
    // remaining the value would be 488 long.
    b.tlv(30, fill(SDP_MAX_PKT_LEN - b.finish().size() - 4));
    Bytes pkt = b.finish();
    ASSERT_EQ(size_t(SDP_MAX_PKT_LEN), pkt.size());

    EXPECT_EQ(0, rx(pkt));
    EXPECT_EQ(1u, inst->rx_count);
    EXPECT_EQ(1u, vt::handler_calls.size());
}

TEST_F(SdpRx, HeaderOnlyPacketsAreAcceptedAsBlankRecords) {
    enable();
    // A length field below the 8-byte header is not an error: the TLV walk finds nothing to read
    // and the record stays blank.
    for (unsigned length : {8u, 7u, 1u, 0u}) {
        Bytes pkt = PacketBuilder(2000).finish(length);  // 8 bytes whatever the length says
        vt::handler_calls.clear();

        EXPECT_EQ(0, rx(pkt)) << length;

        // The record's stamp stays 0, like that of the peer before it, so there is no gap and no
        // loss warning. Only the age check against the clock fires.
        const sdp_info blank = vt::blank_info(kIf, 2000);
        ASSERT_EQ(1u, vt::handler_calls.size());
        EXPECT_EQ(0, std::memcmp(&blank, &vt::handler_calls[0].first, sizeof blank));
        EXPECT_EQ(0, std::memcmp(&blank, &inst->peer, sizeof blank));
        ASSERT_NE(nullptr, inst->dead_timer);
        EXPECT_TRUE(platform_timer_running(inst->dead_timer));
        EXPECT_EQ(20000u, inst->dead_interval);
        // No time stamp: as old as the epoch.
        EXPECT_EQ("Warn: received timestamp 01/01/1970 00:00:00.0 on if 0x10 is too old\n",
                  console.take());
    }
}

// The type is sent as the value of u32_1 too, which shows that each packet was decoded and stored
// and not merely accepted.
TEST_F(SdpRx, OtherHeaderTypesInRangeAreTakenAsSdp) {
    for (unsigned type : {2u, 3u, 4u}) {
        EXPECT_EQ(0, rx(PacketBuilder(3000, type).u32(1, type).finish())) << type;
        EXPECT_EQ(type, inst->peer.u32_1);
    }
    EXPECT_EQ(3u, inst->rx_count);
}

TEST_F(SdpRx, UnknownInterfaceIsTracedThenRefused) {
    sdp_state.dbg_print = 1;
    sdp_state.dbg_pkt_dump = 1;
    // Moves the clock to 1 s and 5000 microseconds, which the error line shows as "01.5000"
    // because the fraction is not padded.
    platform_advance(1005);
    Bytes pkt = PacketBuilder().finish();

    // Sent to an interface that was never added. The trace lines come before the lookup, so they
    // appear even though the packet is refused, and the refusal has its own message instead of the
    // "Failed to process" line.
    EXPECT_EQ(VARIZE_EINVAL, sdp_rx(pkt.data(), 0x99));

    EXPECT_EQ(
        "sdp_rx: received SDP packet on if 0x99\n"
        "Sdp Hdr: ver=1, type=1, len=8 tx intvl=3000\n"
        "Err: [01/15/2027 08:00:01.5000] sdp_rx: Unknown If(99)\n",
        console.take());
    EXPECT_EQ(0u, sdp_state.rx_total);
    EXPECT_TRUE(vt::handler_calls.empty());
}

// ---------------------------------------------------------------- post-processing

TEST_F(SdpRx, HooksSeeTheRecordInOrder) {
    // Having already sent, the interface goes from TX_ONLY (2) straight to CONNECTED (4) on its
    // first packet, which makes the state before and after the event easy to tell apart.
    enable();  // TX_ONLY
    sdp_state.dbg_print = 1;
    Bytes pkt = fresh().u32(1, 0x77).finish();

    EXPECT_EQ(0, rx(pkt));

    // The trace sees the state before the event, the handler after it.
    EXPECT_EQ((std::vector<std::string>{"trace Sdp-Rx state 2", "handler state 4"}), events);
    ASSERT_EQ(1u, traced.size());
    ASSERT_EQ(1u, vt::handler_calls.size());
    // Both hooks must be shown the same decoded record.
    EXPECT_EQ(0, std::memcmp(&traced[0], &vt::handler_calls[0].first, sizeof(sdp_info)));
    EXPECT_EQ(0x77u, vt::handler_calls[0].first.u32_1);
    // Nothing was received before, so the handler's second record is the empty peer. Its stamp of
    // 0 is also the reason for the loss warning expected below, with 1970 as the last packet.
    const sdp_info empty = vt::empty_peer();
    EXPECT_EQ(0, std::memcmp(&empty, &vt::handler_calls[0].second, sizeof empty));
    EXPECT_EQ(SDP_STATE_CONNECTED, inst->state);
    EXPECT_EQ(
        "sdp_rx: received SDP packet on if 0x10\n"
        "Warn: possible pkt loss on 0x10. Last pkt timestamp 01/01/1970 00:00:00.0. "
        "current pkt 01/15/2027 08:00:00.0.\n"
        "sdp_rx_post_process: Pkt Different. Calling the handler\n",
        console.take());

    // The next packet's handler gets the previous one as its second record.
    const sdp_info previous = inst->peer;
    EXPECT_EQ(0, rx(fresh().u32(1, 0x78).finish()));
    ASSERT_EQ(2u, vt::handler_calls.size());
    EXPECT_EQ(0, std::memcmp(&previous, &vt::handler_calls[1].second, sizeof previous));
    EXPECT_EQ(2u, inst->rx_count);
    EXPECT_EQ(2u, sdp_state.rx_total);
}

TEST_F(SdpRx, InformationalMessagesReachTheRingToo) {
    enable();
    // Primed before the ring is attached, so that neither the loss warning nor the first packet's
    // messages end up in it.
    prime();
    sdp_state.dbg_print = 1;
    sdp_state.dbg_log = sat_debug_init(8);
    ASSERT_NE(nullptr, sdp_state.dbg_log);

    EXPECT_EQ(0, rx(fresh().finish()));

    const std::vector<std::string> want = {
        "sdp_rx: received SDP packet on if 0x10\n",
        "sdp_rx_post_process: Pkt Different. Calling the handler\n"};
    EXPECT_EQ(want[0] + want[1], console.take());
    EXPECT_EQ(want, ring_lines());
}

// The interface was not enabled, so nothing has been sent and the first packet leads to RX_ONLY
// instead of CONNECTED.
TEST_F(SdpRx, FirstPacketBeforeSendingIsRxOnly) {
    EXPECT_EQ(0, rx(fresh().finish()));
    EXPECT_EQ(SDP_STATE_RX_ONLY, inst->state);
}

TEST_F(SdpRx, NullHandlerStillStoresAndCounts) {
    sdp_state.handler = nullptr;
    sdp_state.dbg_print = 1;
    prime();
    EXPECT_EQ(0, rx(fresh().u32(3, 33).finish()));
    // Without a handler the "Pkt Different" line is missing as well, but the record is stored and
    // the counters still move.
    EXPECT_EQ("sdp_rx: received SDP packet on if 0x10\n", console.take());
    EXPECT_EQ(33u, inst->peer.u32_3);
    EXPECT_EQ(2u, inst->rx_count);
    EXPECT_EQ(2u, sdp_state.rx_total);
}

// Receiving works on a disabled interface: the packet is counted and stored. Only the dead timer
// is left out, and dead_interval stays 0 with it.
TEST_F(SdpRx, DisabledInterfaceGetsNoDeadTimer) {
    EXPECT_EQ(0, rx(fresh().u32(1, 1).finish()));
    EXPECT_EQ(1u, inst->rx_count);
    EXPECT_EQ(1u, sdp_state.rx_total);
    EXPECT_EQ(1u, inst->peer.u32_1);
    EXPECT_EQ(nullptr, inst->dead_timer);
    EXPECT_EQ(0u, inst->dead_interval);
    EXPECT_EQ(0u, platform_timer_calls());
}

TEST_F(SdpRx, DisabledInterfaceLeavesAStoppedDeadTimerAlone) {
    enable();
    ASSERT_EQ(0, rx(fresh().finish()));
    ASSERT_NE(nullptr, inst->dead_timer);
    // The timer object stays in place after this, so the next packet meets a stopped timer instead
    // of none.
    ASSERT_EQ(0, sdp_if_update(kIf, 0));  // stops both timers
    ASSERT_FALSE(platform_timer_running(inst->dead_timer));
    platform_reset_calls();

    // An interval of 1000 would set the dead interval to 10000 if it were applied, so the 30000
    // checked below shows that the stopped timer was not touched.
    EXPECT_EQ(0, rx(fresh(1000).finish()));

    EXPECT_FALSE(platform_timer_running(inst->dead_timer));
    EXPECT_EQ(30000u, inst->dead_interval);
    EXPECT_EQ(30000u, platform_timer_period(inst->dead_timer));
    EXPECT_EQ(0u, platform_timer_calls());
    EXPECT_EQ(2u, inst->rx_count);
}

TEST_F(SdpRx, DeadTimerIsCreatedOnceThenRestartedWithTheLatestInterval) {
    enable();
    ASSERT_EQ(0, rx(fresh().finish()));
    // Kept to show that the second packet restarts this same timer and does not replace it.
    host_timer *timer = inst->dead_timer;
    ASSERT_NE(nullptr, timer);
    EXPECT_EQ(1u, platform_calls(PLATFORM_CALL_TIMER_NEW));
    EXPECT_EQ(1u, platform_calls(PLATFORM_CALL_TIMER_START));
    EXPECT_EQ(30000u, platform_timer_period(timer));
    EXPECT_EQ(30000u, platform_timer_deadline(timer));

    // The restart counts from the time of reception: 5000 plus the new dead interval of 1000 * 10
    // gives a deadline of 15000.
    platform_advance(5000);
    ASSERT_EQ(0, rx(fresh(1000).finish()));

    EXPECT_EQ(timer, inst->dead_timer);
    EXPECT_EQ(1u, platform_calls(PLATFORM_CALL_TIMER_NEW));
    EXPECT_EQ(1u, platform_calls(PLATFORM_CALL_TIMER_RESTART));
    EXPECT_EQ(10000u, inst->dead_interval);
    EXPECT_EQ(10000u, platform_timer_period(timer));
    EXPECT_EQ(15000u, platform_timer_deadline(timer));
    EXPECT_TRUE(platform_timer_running(timer));
}

TEST_F(SdpRx, DeadIntervalFollowsTheMultiplier) {
    enable();
    // Sets the multiplier to 4. The interval given here is for sending; the dead interval comes
    // from the one received, so 2500 * 4 = 10000.
    ASSERT_EQ(0, sdp_change_timeout(3000, 4));
    ASSERT_EQ(0, rx(fresh(2500).finish()));
    EXPECT_EQ(10000u, inst->dead_interval);
    EXPECT_EQ(10000u, platform_timer_period(inst->dead_timer));
}

// ---------------------------------------------------------------- warnings

struct AgeCase {
    uint32_t interval;
    // Negative for a stamp in the past. Stamps ahead of the clock are covered too, because the
    // warning goes by distance although its text says "too old".
    int offset_s;  // time stamp minus the local clock
    bool warned;
};

void PrintTo(const AgeCase &c, std::ostream *os) {
    *os << c.interval << " ms, stamp " << c.offset_s << " s off, warned " << c.warned;
}

class SdpRxAge : public SdpRx, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(SdpRxAge, TooOldThreshold) {
    const AgeCase c = GetParam();
    platform_advance(500000);  // room for stamps before the clock
    // A negative offset converts to a large unsigned number, and the addition wraps round to the
    // intended earlier second.
    const uint32_t stamp = now_sec() + uint32_t(c.offset_s);
    EXPECT_EQ(0, rx(PacketBuilder(c.interval).timestamp(stamp, 5).finish()));

    const std::string line =
        "Warn: received timestamp " + utc_text(stamp, 5) + " on if 0x10 is too old\n";
    // No packet came before this one, so a loss warning is printed as well. The test therefore
    // searches for its line instead of comparing the whole output.
    const std::string out = console.take();
    EXPECT_EQ(c.warned, out.find(line) != std::string::npos) << out;
    // The exact line could be absent merely because its stamp was printed differently, so the
    // unwarned cases also rule out the phrase itself.
    if (!c.warned) {
        EXPECT_EQ(std::string::npos, out.find("too old")) << out;
    }
}

// The limit is the interval in whole seconds, cut down, and reaching it is still fine. 3000 ms
// allows 3 s and warns at 4; 1999 ms allows only 1 s, so 2 s is already warned.
INSTANTIATE_TEST_SUITE_P(Thresholds, SdpRxAge,
                         ::testing::Values(AgeCase{3000, -10, true}, AgeCase{3000, 10, true},
                                           AgeCase{3000, -2, false}, AgeCase{3000, 2, false},
                                           AgeCase{3000, 3, false}, AgeCase{3000, -3, false},
                                           AgeCase{3000, 4, true}, AgeCase{1999, 2, true},
                                           AgeCase{1999, -1, false}, AgeCase{200000, 200, false},
                                           AgeCase{200000, -201, true}));

// Time stamps are 32-bit seconds, read as a wrap-around count: two stamps
// are as far apart as the shorter way round, so a clock and a stamp on
// either side of 2^31 (2038-01-19 03:14:08) or of 2^32 (2106) are seconds
// apart, not 68 or 136 years.
struct WrapAgeCase {
    uint32_t interval;
    uint32_t clock_s;
    uint32_t stamp_s;
    const char *warning;  // the whole console, "" for none
};

void PrintTo(const WrapAgeCase &c, std::ostream *os) {
    *os << c.interval << " ms, clock " << std::hex << c.clock_s << ", stamp " << c.stamp_s;
}

class SdpRxAgeWrap : public SdpRx, public ::testing::WithParamInterface<WrapAgeCase> {};

TEST_P(SdpRxAgeWrap, AgeIsTheShorterWayRound) {
    const WrapAgeCase c = GetParam();
    // The previous packet carries the same stamp: no loss warning.
    const Bytes pkt = PacketBuilder(c.interval).timestamp(c.stamp_s, 5).finish();
    // Sets the time of day directly, since the rollover points lie decades after kEpoch.
    platform_tod_set(c.clock_s, 0);
    // The first packet may print a loss warning against the empty peer. Its output is dropped, and
    // the second copy then has a gap of zero, leaving only the age check to be seen.
    ASSERT_EQ(0, rx(pkt));
    console.take();
    EXPECT_EQ(0, rx(pkt));
    EXPECT_EQ(c.warning, console.take());
}

// Distances follow the same limits as above: 0x80000001 to 0x7ffffffe is 3 s and passes at 3000
// ms, one second more is warned. From 0x7fffff38 to 0x80000000 is 200 s, just allowed at 200000
// ms. Across 2^32, 0xfffffff0 and 0x10 are 32 s apart, fine for 200000 ms but not for 3000 ms.
INSTANTIATE_TEST_SUITE_P(
    Rollovers, SdpRxAgeWrap,
    ::testing::Values(
        WrapAgeCase{3000, 0x7fffffffu, 0x80000000u, ""},
        WrapAgeCase{3000, 0x80000000u, 0x7fffffffu, ""},
        WrapAgeCase{3000, 0x80000001u, 0x7ffffffeu, ""},
        WrapAgeCase{3000, 0x80000002u, 0x7ffffffeu,
                    "Warn: received timestamp 01/19/2038 03:14:06.5 on if 0x10 is too old\n"},
        WrapAgeCase{3000, 0x7ffffffcu, 0x80000000u,
                    "Warn: received timestamp 01/19/2038 03:14:08.5 on if 0x10 is too old\n"},
        WrapAgeCase{200000, 0x7fffff38u, 0x80000000u, ""},
        WrapAgeCase{200000, 0x7fffff37u, 0x80000000u,
                    "Warn: received timestamp 01/19/2038 03:14:08.5 on if 0x10 is too old\n"},
        WrapAgeCase{200000, 0x10u, 0xfffffff0u, ""}, WrapAgeCase{200000, 0xfffffff0u, 0x10u, ""},
        WrapAgeCase{3000, 0x10u, 0xfffffff0u,
                    "Warn: received timestamp 02/07/2106 06:28:00.5 on if 0x10 is too old\n"},
        // Without a stamp the packet is far off whichever side of 2038 the clock is.
        WrapAgeCase{3000, 0x80000000u, 0u,
                    "Warn: received timestamp 01/01/1970 00:00:00.5 on if 0x10 is too old\n"},
        WrapAgeCase{3000, 0xc0000000u, 0u,
                    "Warn: received timestamp 01/01/1970 00:00:00.5 on if 0x10 is too old\n"}));

TEST_F(SdpRx, TooOldTextShowsMicrosecondsUnpadded) {
    // Five microseconds appear as ".5", not ".000005", so the digits must not be read as a decimal
    // fraction.
    EXPECT_EQ(0, rx(PacketBuilder().timestamp(vt::kEpoch - 10, 5).finish()));
    const std::string out = console.take();
    EXPECT_NE(std::string::npos,
              out.find("Warn: received timestamp 01/15/2027 07:59:50.5 on if 0x10 is too old\n"))
        << out;
}

struct LossCase {
    uint32_t interval;
    // Seconds between the stamps of two successive packets; the clock moves by the same amount, so
    // the second stamp is never too old.
    uint32_t gap_s;
    bool warned;
};

void PrintTo(const LossCase &c, std::ostream *os) {
    *os << c.interval << " ms, gap " << c.gap_s << " s, warned " << c.warned;
}

class SdpRxLoss : public SdpRx, public ::testing::WithParamInterface<LossCase> {};

TEST_P(SdpRxLoss, PossibleLossThreshold) {
    const LossCase c = GetParam();
    ASSERT_EQ(0, rx(PacketBuilder(c.interval).timestamp(now_sec(), 0).finish()));
    console.take();
    // The interface is not enabled, so letting time pass starts no sending and no timeout that
    // could add to the output.
    platform_advance(uint64_t(c.gap_s) * 1000);

    EXPECT_EQ(0, rx(PacketBuilder(c.interval).timestamp(now_sec(), 0).finish()));

    const std::string line = "Warn: possible pkt loss on 0x10. Last pkt timestamp " +
                             utc_text(vt::kEpoch, 0) + ". current pkt " +
                             utc_text(vt::kEpoch + c.gap_s, 0) + ".\n";
    EXPECT_EQ(c.warned ? line : std::string(), console.take());
}

// The limit is twice the interval in whole seconds, and the cut comes before the doubling. 3999 ms
// counts as 3 s and allows 6, so a gap of 7 is warned; doubling first would give 7998 ms and let 7
// pass.
INSTANTIATE_TEST_SUITE_P(Thresholds, SdpRxLoss,
                         ::testing::Values(LossCase{3000, 7, true}, LossCase{3000, 6, false},
                                           LossCase{1000, 3, true}, LossCase{1000, 2, false},
                                           LossCase{3999, 7, true}, LossCase{3999, 6, false}));

TEST_F(SdpRx, TimeStampGoingBackwardsIsPossibleLoss) {
    ASSERT_EQ(0, rx(fresh().finish()));
    console.take();
    // One second back is far below the gap limit and within the age limit, so the loss warning
    // printed here comes from the direction alone, and no age warning joins it.
    EXPECT_EQ(0, rx(PacketBuilder().timestamp(vt::kEpoch - 1, 0).finish()));
    EXPECT_EQ(
        "Warn: possible pkt loss on 0x10. Last pkt timestamp 01/15/2027 08:00:00.0. "
        "current pkt 01/15/2027 07:59:59.0.\n",
        console.take());
}

TEST_F(SdpRx, WarningsIgnoreDbgPrintAndReachTheRing) {
    sdp_state.dbg_log = sat_debug_init(8);
    ASSERT_NE(nullptr, sdp_state.dbg_log);
    // Without a stamp the record matches the empty peer's stamp of 0, so the age warning is the
    // only message and the ring holds exactly one entry.
    EXPECT_EQ(0, rx(PacketBuilder().finish()));
    const std::string out = console.take();
    EXPECT_EQ("Warn: received timestamp 01/01/1970 00:00:00.0 on if 0x10 is too old\n", out);
    EXPECT_EQ(1u, sdp_state.dbg_log->next_idx);
    // Unlike errors, which lose a blank on the way, a warning reaches the ring with the same text
    // as the console.
    EXPECT_STREQ(out.c_str(), sdp_state.dbg_log->entries[0].msg);
}

}  // namespace

// Captures for checking the Wireshark dissector against the library, and the
// checker itself.
//
// Its command line (CLI11):
//   varize_gen_captures write OUT.pcap EXPECT.txt
//       Packets built by the library (SDP hellos with and without the fcot
//       block, an SRP request, an SRP response) and hand-made malformed ones;
//       EXPECT.txt gets the fields the dissector must show for each frame.
//   varize_gen_captures oracle IN.pcap EXPECT.txt
//       Hands every frame of a capture to the library's receive path and
//       writes what it decided: refused or not, and the decoded values.
//   varize_gen_captures fields EXPECT.txt...
//       Prints the "-e FIELD" arguments for tshark -T fields.
//   varize_gen_captures check TSHARK.tsv EXPECT.txt...
//       Compares tshark's output (-T fields -E header=y -E occurrence=a
//       -E aggregator='|', first field frame.number) with the expectations.
//
// An expectation is one line "frame<TAB>field<TAB>op<TAB>value":
//   =    tshark shows exactly value (all occurrences, '|'-separated; an
//        empty value means the field is absent)
//   ~    the last occurrence is value, or the field is absent and value is
//        empty or all zero digits (a record field whose TLV was not sent)
//   has  one occurrence contains value
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "shared/big_endian.h"
#include "shared/framing.h"
#include "varize.h"
#include "varize_platform.h"

namespace {

using varize::kEthertype;
using varize::kUdpPort;
using varize::be::get16;
using varize::be::put16;
using varize::be::put32;

// Base of both clocks in a written capture: cmd_write sets the library's time of day 15 seconds
// after it, and write_pcap adds each frame's offset to it.
constexpr uint32_t kEpoch = 1800000000u;  // 2027-01-15 08:00:00 UTC
// cmd_oracle adds this interface before the first packet and delivers all packets on it.
constexpr uint32_t kRxIf = 0x99;          // the oracle's receiving interface

// frame counts from 1, as tshark's frame.number does. Neither field nor value may hold a tab or a
// line break, since read_expect splits on both.
struct Expect {
    unsigned frame;
    std::string field, op, value;
};

// ------------------------------------------------------------ formatting
std::string dec(uint64_t v) { return std::to_string(v); }

// Values are compared as text, so the width matters: 5 must come out as 0x00000005.
std::string hex32(uint32_t v) { return fmt::format("0x{:08x}", v); }

// Two digits a byte and no separators, so 0x0A, 0xFF gives "0aff".
std::string hexbytes(const uint8_t *p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += fmt::format("{:02x}", p[i]);
    return s;
}

// Stops at the first NUL or at the field's end, so a field without a terminator is not read beyond
// its array, and bytes behind a terminator do not show.
std::string text(const char *field) { return std::string(field, strnlen(field, SDP_SERIAL_LEN)); }

// Wireshark's form of an absolute time in UTC.
std::string abs_time(uint32_t sec, uint32_t usec) {
    time_t t = time_t(sec);
    struct tm tm;
    gmtime_r(&t, &tm);
    char b[64];
    std::strftime(b, sizeof b, "%b %e, %Y %H:%M:%S", &tm);
    // The fraction has nine digits, so microseconds are scaled to nanoseconds: 250 becomes 250000
    // and prints as .000250000. The %e above pads a one-digit day with a space.
    return fmt::format("{}.{:09} UTC", b, uint64_t(usec) * 1000u);
}

// Reads the bytes in the host's order. The copy is needed because p points into a byte array and
// need not be aligned for a 64-bit load.
uint64_t host64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ------------------------------------------------------------- captures
struct Frame {
    // Becomes the sender's Ethernet address in ethernet(), and tells write_hellos which record a
    // hello came from.
    uint32_t ifindex;
    std::vector<uint8_t> pkt;
    uint64_t at_ms;
    uint32_t tod_sec, tod_usec;  // the time of day the library read
    bool udp = false;            // carried in a UDP datagram instead
};

// The capture in the making. A frame's index plus one is its number in the expectations, so
// whatever is appended here fixes the numbers of what follows.
std::vector<Frame> frames;

// The sender handed to the library by cmd_write. It copies the packet, since the buffer is the
// caller's, and reports success.
int32_t capture_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    Frame f{ifindex, std::vector<uint8_t>(pkt, pkt + len), platform_now_ms(), 0, 0};
    // expect_hello compares this reading with the timestamp inside the packet, so the platform's
    // clock must not move between the library's own reading and this one.
    platform_tod_now(&f.tod_sec, &f.tod_usec);
    frames.push_back(std::move(f));
    return 0;
}

// Ethernet II as every host of the library frames the packets, padded to
// the 60-byte minimum: receivers stop at the header's length.
std::vector<uint8_t> ethernet(const Frame &f) {
    // Asks for the Ethernet header alone, so that the IP and UDP headers can go in before the
    // packet.
    std::vector<uint8_t> e =
        varize::ethernet_frame(varize::kGroupAddress, varize::interface_address(f.ifindex),
                               f.udp ? 0x0800 : kEthertype, nullptr, 0);
    if (f.udp) {
        // IPv4 192.0.2.1 -> 192.0.2.2, UDP port to port, no UDP checksum.
        size_t ip = e.size();
        // 20 bytes of IPv4 header and 8 of UDP, zeroed, so the header fields not set below are 0.
        e.resize(ip + 28, 0);
        // Taken after the resize, which may move the storage; it stays valid up to the insert
        // below.
        uint8_t *h = &e[ip];
        // IP version 4 and a header of 5 words, 20 bytes. The writes below add the total length,
        // the don't-fragment flag, a time to live of 64 and protocol 17, UDP.
        h[0] = 0x45;
        put16(h + 2, unsigned(28 + f.pkt.size()));
        put16(h + 6, 0x4000);
        h[8] = 64;
        h[9] = 17;
        const uint8_t addrs[8] = {192, 0, 2, 1, 192, 0, 2, 2};
        std::memcpy(h + 12, addrs, sizeof addrs);
        // The header checksum is summed while its own field is still zero, so it must come after
        // the other header fields. Carries are folded back in until 16 bits are left: 0x2BEEF
        // becomes 0xBEEF + 2 = 0xBEF1, and the complement is stored.
        uint32_t sum = 0;
        for (int k = 0; k < 20; k += 2) sum += get16(h + k);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        put16(h + 10, ~sum & 0xFFFF);
        put16(h + 20, kUdpPort);
        put16(h + 22, kUdpPort);
        // The UDP length counts its own 8-byte header. The checksum behind it stays 0, which in
        // IPv4 means that none was computed.
        put16(h + 24, unsigned(8 + f.pkt.size()));
    }
    e.insert(e.end(), f.pkt.begin(), f.pkt.end());
    if (e.size() < 60) e.resize(60, 0);
    return e;
}

bool write_pcap(const char *path) {
    // A dead handle captures nothing; it only gives the file its link type and snapshot length.
    pcap_t *p = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t *d = p ? pcap_dump_open(p, path) : nullptr;
    if (!d) {
        // Without a handle there is no error text to ask for, so a fixed word stands in.
        fmt::print(stderr, "cannot write {}: {}\n", path, p ? pcap_geterr(p) : "pcap");
        if (p) pcap_close(p);
        return false;
    }
    for (size_t i = 0; i < frames.size(); i++) {
        std::vector<uint8_t> e = ethernet(frames[i]);
        // The index serves as microseconds: frames 4 and 5, both sent at 500 ms, are stamped
        // 500004 and 500005.
        uint64_t us = frames[i].at_ms * 1000 + i;  // distinct, ordered stamps
        struct pcap_pkthdr h;
        h.ts.tv_sec = time_t(kEpoch + us / 1000000);
        h.ts.tv_usec = suseconds_t(us % 1000000);
        h.caplen = h.len = bpf_u_int32(e.size());
        // libpcap declares the dumper argument as a byte pointer so that the function can serve as
        // a capture callback, hence the cast.
        pcap_dump(reinterpret_cast<u_char *>(d), &h, e.data());
    }
    // Closing the dumper flushes the file; it goes before the handle it was opened from.
    pcap_dump_close(d);
    pcap_close(p);
    return true;
}

bool write_expect(const char *path, const std::vector<Expect> &ex) {
    std::ofstream o(path);
    for (const Expect &e : ex)
        o << e.frame << '\t' << e.field << '\t' << e.op << '\t' << e.value << '\n';
    // Closed before the test, so that a failure in writing out the last buffered lines is reported
    // as well.
    o.close();
    if (!o) fmt::print(stderr, "cannot write {}\n", path);
    return bool(o);
}

// ------------------------------------------------ packets of the library
const int sdp_send_order[] = {1,  2,  3, 5,  6,  23, 7,  8,  9,  10, 19,
                              20, 22, 4, 18, 11, 12, 13, 14, 15, 16, 17};

// Most numbers are the seed plus the field's own number, so with seed 40 u32_1 is 41 and u32_22 is
// 62: a dissector that swaps two such fields shows a wrong value.
sdp_info hello_record(uint32_t seed, bool fcot) {
    sdp_info i;
    std::memset(&i, 0, sizeof i);
    // The two hellos run at different intervals, which write_hellos has to allow for when it waits
    // for the periodic ones.
    i.tx_interval = fcot ? 2000 : SDP_DEFAULT_TX_INTERVAL;
    // The top bit is set, as in u32_5 below, so a field displayed as signed would come out
    // negative.
    i.u64_4 = 0x8000000000000000ull + seed * 0x0101010101ull;
    i.u32_1 = seed + 1;
    i.u32_2 = seed + 2;
    i.u32_3 = seed + 3;
    i.u32_5 = 0xFFFFFFF5u;
    i.link_id = 0x20000100u + seed;
    i.u32_7 = SDP_U32_7_RESET;
    i.u32_8 = seed + 8;
    i.u32_9 = seed + 9;
    i.u32_10 = seed + 10;
    i.u32_19 = seed + 19;
    i.u32_20 = seed + 20;
    i.u32_22 = seed + 22;
    std::snprintf(i.serial_11, SDP_SERIAL_LEN, "SN-%u-11", seed);
    std::snprintf(i.serial_12, SDP_SERIAL_LEN, "card 12");
    std::snprintf(i.serial_13, SDP_SERIAL_LEN, "rev B.%u", seed);
    // Bytes after the terminator stay in the record; the library sends zeros there.
    std::memcpy(i.serial_14, "fourteen\0junk", 13);
    std::memset(i.serial_15, 'x', SDP_SERIAL_LEN - 1);  // 63 characters, the longest
    std::snprintf(i.serial_16, SDP_SERIAL_LEN, "sixteen");
    // serial_17 stays empty
    if (fcot) {
        i.fcot_valid = 1;
        // Cut to a byte, so the pattern wraps past 255.
        for (unsigned k = 0; k < SDP_FCOT_INFO_LEN; k++) i.fcot_info[k] = uint8_t(k * 7 + seed);
        // Bytes 24 to 31 are overwritten with a number whose eight bytes all differ, so a wrong
        // byte order shows up. expect_hello works out the wire form.
        uint64_t v = 0x0123456789ABCDEFull;  // host order in the record
        std::memcpy(i.fcot_info + 24, &v, sizeof v);
    }
    return i;
}

// The decoded fields of each record, as the dissector names them: the
// expectations of the packets the library built and the oracle's of the
// packets it received list the same ones.
template <typename Emit>
void sdp_record_fields(const sdp_info &i, Emit e) {
    // Link ids, the timestamp and the fcot block are left to the callers, because a record that
    // was built and one that was received need different treatment there. The emitter decides how
    // strictly each value is compared.
    e("varize.sdp.u32_1", dec(i.u32_1));
    e("varize.sdp.u32_2", dec(i.u32_2));
    e("varize.sdp.u32_3", dec(i.u32_3));
    e("varize.sdp.u64_4", dec(i.u64_4));
    e("varize.sdp.u32_5", dec(i.u32_5));
    e("varize.sdp.u32_7", dec(i.u32_7));
    e("varize.sdp.u32_8", dec(i.u32_8));
    e("varize.sdp.u32_9", dec(i.u32_9));
    e("varize.sdp.u32_10", dec(i.u32_10));
    e("varize.sdp.u32_19", dec(i.u32_19));
    e("varize.sdp.u32_20", dec(i.u32_20));
    e("varize.sdp.u32_22", dec(i.u32_22));
    e("varize.sdp.serial_11", text(i.serial_11));
    e("varize.sdp.serial_12", text(i.serial_12));
    e("varize.sdp.serial_13", text(i.serial_13));
    e("varize.sdp.serial_14", text(i.serial_14));
    e("varize.sdp.serial_15", text(i.serial_15));
    e("varize.sdp.serial_16", text(i.serial_16));
    e("varize.sdp.serial_17", text(i.serial_17));
}

// expect_request passes an emitter for exact matches, oracle_srp one that also accepts an absent
// field for a zero value.
template <typename Emit>
void srp_request_fields(const srp_request &r, Emit e) {
    e("varize.srp.u32_1", dec(r.u32_1));
    e("varize.srp.u64_2", dec(r.u64_2));
    e("varize.srp.bytes36_3", hexbytes(r.bytes36_3, SRP_BYTES36_LEN));
    e("varize.srp.bytes6_4", hexbytes(r.bytes6_4, SRP_BYTES6_LEN));
    // A received request may say more than the array holds: show what it holds.
    e("varize.srp.data_5", hexbytes(r.data, std::min<size_t>(r.data_len, SRP_DATA_MAX)));
    // The length is given as the record states it, not cut to the array as the data above is.
    e("varize.srp.data_len", dec(r.data_len));
}

template <typename Emit>
void srp_response_fields(const srp_response &r, Emit e) {
    e("varize.srp.u32_6", dec(r.u32_6));
    e("varize.srp.u32_7", dec(r.u32_7));
    e("varize.srp.u32_8", dec(r.u32_8));
    e("varize.srp.u32_9", dec(r.u32_9));
    e("varize.srp.u32_10", dec(r.u32_10));
    e("varize.srp.u32_11", dec(r.u32_11));
    e("varize.srp.u32_12", dec(r.u32_12));
    // The stored byte has a field name of its own, because the wire value is 32 bits wide: 0x1FF
    // is 511 on the wire and 255 once stored.
    e("varize.srp.u8_13.stored", dec(r.u8_13));
    e("varize.srp.bytes256_14", hexbytes(r.bytes256_14, SRP_BYTES256_LEN));
    e("varize.srp.u32_15", dec(r.u32_15));
    e("varize.srp.u32_16", dec(r.u32_16));
}

// Derives what frame fr must show from the record the hello was built from. sec and usec are what
// capture_send read when the frame left.
void expect_hello(std::vector<Expect> &ex, unsigned fr, const sdp_inst *inst, const sdp_info &i,
                  uint32_t sec, uint32_t usec) {
    auto e = [&](const char *f, std::string v) { ex.push_back({fr, f, "=", std::move(v)}); };
    // tshark joins the occurrences of a field with '|', so the types become one string in sending
    // order, "1|2|3|5|6|23|...", with 21 at the end only when the fcot block is sent.
    std::string order;
    for (int t : sdp_send_order) order += (order.empty() ? "" : "|") + dec(unsigned(t));
    if (i.fcot_valid) order += "|21";
    e("varize.refused", "0");
    e("varize.version", "1");
    e("varize.type", "1");
    e("varize.length", dec(i.fcot_valid ? SDP_PKT_LEN_FCOT : SDP_PKT_LEN));
    // Taken from the library's instance and not from the record, so the expectation follows the
    // interval the instance really holds.
    e("varize.tx_interval", dec(inst->tx_interval));
    e("varize.sdp.tlv.type", order);
    sdp_record_fields(i, e);
    // Three views of one id: as converted for the wire, as a receiver converts it back, and the
    // raw copy that is sent unconverted.
    e("varize.sdp.link_id", hex32(sdp_convert_link_id_for_encap(i.link_id)));
    e("varize.sdp.link_id.local",
      hex32(sdp_convert_link_id_for_decap(sdp_convert_link_id_for_encap(i.link_id))));
    e("varize.sdp.link_id_raw", hex32(i.link_id));
    e("varize.sdp.timestamp", abs_time(sec, usec));
    e("varize.sdp.timestamp.sec", dec(sec));
    e("varize.sdp.timestamp.usec", dec(usec));
    if (i.fcot_valid) {
        // On the wire the block is the record's, with bytes 24..31 in
        // network order.
        uint8_t wire[SDP_FCOT_INFO_LEN];
        std::memcpy(wire, i.fcot_info, sizeof wire);
        uint64_t v = host64(i.fcot_info + 24);
        // The most significant byte comes first: k = 0 shifts by 56 and k = 7 by 0, so
        // 0x0123456789ABCDEF becomes 01 23 ... EF whatever the host's order.
        for (int k = 0; k < 8; k++) wire[24 + k] = uint8_t(v >> (56 - 8 * k));
        e("varize.sdp.fcot_info", hexbytes(wire, sizeof wire));
        e("varize.sdp.fcot_info.u64", dec(v));
    } else {
        // An empty value under "=" demands that the field is absent, so a block shown where none
        // was sent fails.
        e("varize.sdp.fcot_info", "");
    }
}

// data_len must not exceed the record's data array, since the loop fills that many bytes without a
// bound of its own.
srp_request request_record(uint32_t data_len) {
    srp_request r;
    std::memset(&r, 0, sizeof r);
    r.u64_2 = 0xFEDCBA9876543210ull;
    r.u32_1 = 0xC0FFEE01u;
    for (unsigned k = 0; k < SRP_BYTES6_LEN; k++) r.bytes6_4[k] = uint8_t(0xA0 + k);
    for (unsigned k = 0; k < SRP_BYTES36_LEN; k++) r.bytes36_3[k] = uint8_t(k * 3);
    r.data_len = data_len;
    // The pattern starts 5a 5b 58, so a shifted or reordered byte is visible.
    for (unsigned k = 0; k < data_len; k++) r.data[k] = uint8_t(k ^ 0x5A);
    return r;
}

void expect_request(std::vector<Expect> &ex, unsigned fr, const srp_request &r) {
    auto e = [&](const char *f, std::string v) { ex.push_back({fr, f, "=", std::move(v)}); };
    e("varize.refused", "0");
    e("varize.type", "2");
    e("varize.length", dec(SRP_REQ_FIXED_LEN + r.data_len));
    e("varize.srp.tlv.type", "1|2|3|4|5");
    // TLV lengths include their 4-byte header: the 36-byte field gives 40, the 6-byte one 10, and
    // 11 bytes of data give 15.
    e("varize.srp.tlv.length", "8|12|40|10|" + dec(4 + r.data_len));
    srp_request_fields(r, e);
}

// Most numbers spell their field, such as 6006 for u32_6. The exceptions are edge values: all ones
// in u32_10, and a 0 in u32_12 that must be shown as "0" and not count as absent.
srp_response response_record() {
    srp_response r;
    std::memset(&r, 0, sizeof r);
    r.u32_6 = 6006;
    r.u32_7 = 7007;
    r.u32_8 = 8008;
    r.u32_15 = 15015;
    r.u32_9 = 9009;
    r.u32_10 = 0xFFFFFFFFu;
    r.u32_11 = 11011;
    r.u32_12 = 0;
    r.u8_13 = 0xAB;
    r.u32_16 = 16016;
    // Counts down from 255, so the value of a byte tells its position.
    for (unsigned k = 0; k < SRP_BYTES256_LEN; k++) r.bytes256_14[k] = uint8_t(255 - k);
    return r;
}

// Also used for the UDP copy in frame 7, which must decode just as frame 6 does.
void expect_response(std::vector<Expect> &ex, unsigned fr, const srp_response &r) {
    auto e = [&](const char *f, std::string v) { ex.push_back({fr, f, "=", std::move(v)}); };
    e("varize.refused", "0");
    e("varize.type", "3");
    e("varize.length", dec(SRP_RSP_LEN));
    // The sending order is not the numeric one: 15 follows 8, and the long 14 comes last, behind
    // 16.
    e("varize.srp.tlv.type", "6|7|8|15|9|10|11|12|13|16|14");
    e("varize.srp.u8_13", dec(r.u8_13));  // the wire value, before it is stored
    srp_response_fields(r, e);
}

// ------------------------------------------------------ hand-made packets
struct Builder {
    std::vector<uint8_t> b;
    // Starts with the 8-byte header. word holds the version in its top digit and the type in its
    // low one, so 0x1003 is version 1, type 3. Bytes 2 and 3 stay zero until done() writes the
    // length.
    Builder(unsigned word, uint32_t interval) : b(8, 0) {
        put16(&b[0], word);
        put32(&b[4], interval);
    }
    // len is written as given and never compared with the size of value, so a case can state a
    // length that does not fit. A well-formed one counts the 4-byte TLV header too.
    Builder &tlv(unsigned type, unsigned len, std::vector<uint8_t> value) {
        // An offset and not a pointer, since the resize may move the bytes.
        size_t at = b.size();
        b.resize(at + 4);
        put16(&b[at], type);
        put16(&b[at + 2], len);
        b.insert(b.end(), value.begin(), value.end());
        return *this;
    }
    // Length 8 is the 4-byte TLV header and the 4-byte value.
    Builder &u32(unsigned type, uint32_t v) {
        std::vector<uint8_t> x(4);
        put32(x.data(), v);
        return tlv(type, 8, x);
    }
    // Appends bytes without a TLV header, for a tail no TLV accounts for.
    Builder &raw(std::vector<uint8_t> bytes) {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // The header's length: the bytes written, unless given.
    std::vector<uint8_t> done(long length = -1) {
        // A length smaller than the bytes written cuts a TLV: done(22) on a packet of 24 bytes
        // leaves the last one 2 bytes short. The default of -1 means no length was given.
        put16(&b[2], length < 0 ? unsigned(b.size()) : unsigned(length));
        return b;
    }
};

std::vector<uint8_t> zeros(size_t n, uint8_t fill = 0) { return std::vector<uint8_t>(n, fill); }

// cmd_write turns fields into exact expectations and expert into a "has" one. Whether the packet
// is refused is not stated here: the oracle run supplies that.
struct Case {
    const char *what;
    std::vector<uint8_t> pkt;
    // Fields the dissector must show, beyond the library's verdict.
    std::vector<std::pair<const char *, std::string>> fields;
    const char *expert;  // a text one of its expert messages holds, or null
};

// Headers at and beyond the receivers' bounds: version, type, length,
// interval.
std::vector<Case> header_cases() {
    // Within the accepted range that the interval cases below mark out, so the interval is not
    // what a case fails on.
    const uint32_t iv = 3000;
    // The length cases sit on both sides of the limit: 8 + 4 + 4085 = 4097 bytes is one too many,
    // 8 + 8 + 4080 = 4096 just fits. The intervals do the same: 999 and 200001 are errors, 1000
    // and 200000 are not.
    return {
        {"version 2",
         Builder(0x2001, iv).u32(1, 5).done(),
         {{"varize.version", "2"}},
         "version mismatch"},
        {"type 0", Builder(0x1000, iv).done(), {{"varize.type", "0"}}, "Unknown SDP type 0"},
        {"type 5", Builder(0x1005, iv).done(), {{"varize.type", "5"}}, "Unknown SDP type 5"},
        {"type 4", Builder(0x1004, iv).done(), {{"varize.type", "4"}}, "Type 4 has no receiver"},
        {"SDP length 4097",
         Builder(0x1001, iv).tlv(30, 4089, zeros(4085)).done(),
         {{"varize.length", "4097"}},
         "length: 4097 exceeded max"},
        // A response TLV in a request: bytes256_14 covers data_len in the
        // received record, which then says more than the data array holds.
        {"SRP request with TLV 14",
         Builder(0x1002, iv).tlv(14, 260, zeros(256, 0xFF)).done(),
         {},
         nullptr},
        {"SDP length 4096",
         Builder(0x1001, iv).tlv(30, 8, zeros(4)).raw(zeros(4080)).done(),
         {{"varize.length", "4096"}},
         nullptr},
        {"interval 999", Builder(0x1001, 999).done(), {}, "tx_interval error: 999"},
        {"interval 200001", Builder(0x1001, 200001).done(), {}, "tx_interval error: 200001"},
        {"interval 1000, header only",
         Builder(0x1001, 1000).done(),
         {{"varize.tx_interval", "1000"}},
         nullptr},
        {"interval 200000, length 4",
         Builder(0x1001, 200000).done(4),
         {{"varize.length", "4"}},
         nullptr},
    };
}

// SDP TLVs of a length the receiver refuses or a type it skips.
std::vector<Case> sdp_length_cases() {
    const uint32_t iv = 3000;
    // Where a TLV is only skipped, another one follows whose value must still be shown, which
    // proves that reading went on at the right place: type 30 of 20 bytes, then type 2 with 22.
    // The length-3 case puts a good TLV first, and both lengths must be listed, "8|3".
    return {
        {"SDP TLV length 3",
         Builder(0x1001, iv).u32(1, 1).tlv(2, 3, zeros(4)).done(),
         {{"varize.sdp.tlv.length", "8|3"}},
         "tlv type 2 length too small: 3"},
        {"SDP TLV length 513",
         Builder(0x1001, iv).tlv(30, 513, zeros(509)).done(),
         {},
         "tlv type 30 length too large: 513"},
        {"SDP type 30 length 20",
         Builder(0x1001, iv).tlv(30, 20, zeros(16, 0xEE)).u32(2, 22).done(),
         {{"varize.sdp.u32_2", "22"}},
         "Type 30 skipped"},
        {"SDP type 0 length 8",
         Builder(0x1001, iv).tlv(0, 8, zeros(4, 1)).u32(3, 33).done(),
         {{"varize.sdp.u32_3", "33"}},
         "Unknown TLV type(0)"},
        {"SDP type 2 length 12",
         Builder(0x1001, iv).u32(1, 1).tlv(2, 12, zeros(8)).done(),
         {},
         "Invalid Tlv length. type=2, length=12"},
        {"SDP type 4 length 8",
         Builder(0x1001, iv).tlv(4, 8, zeros(4)).done(),
         {},
         "Invalid Tlv length. type=4, length=8"},
        {"SDP type 18 length 8",
         Builder(0x1001, iv).tlv(18, 8, zeros(4)).done(),
         {},
         "Invalid Tlv length. type=18, length=8"},
        {"SDP type 11 length 64",
         Builder(0x1001, iv).tlv(11, 64, zeros(60, 'a')).done(),
         {},
         "Invalid Tlv length. type=11, length=64"},
        {"SDP type 21 length 420",
         Builder(0x1001, iv).tlv(21, 420, zeros(416)).done(),
         {},
         "Invalid Tlv length. type=21, length=420"},
    };
}

// SDP values: a text without its NUL, the link ids, TLVs cut by the
// packet's end.
std::vector<Case> sdp_value_cases() {
    const uint32_t iv = 3000;
    // The link id cases show that the local form replaces the top byte: 0x1F000009 and 0x55000009
    // both give 0x20000009. In the case cut by the end, the header says 22 while the second TLV
    // runs from 16 to 24. The last case leaves 2 bytes, fewer than a TLV header needs.
    return {
        // 64 characters and no terminator.
        {"SDP text without NUL",
         Builder(0x1001, iv).tlv(13, 68, zeros(64, 'q')).done(),
         {{"varize.sdp.serial_13", std::string(63, 'q')}},
         "keeps 63 characters"},
        {"SDP link id alone",
         Builder(0x1001, iv).u32(6, 0x1F000009).done(),
         {{"varize.sdp.link_id", "0x1f000009"}, {"varize.sdp.link_id.local", "0x20000009"}},
         nullptr},
        {"SDP link id, top byte 0x55",
         Builder(0x1001, iv).u32(6, 0x55000009).done(),
         {{"varize.sdp.link_id.local", "0x20000009"}},
         "Top byte 0x55"},
        {"SDP raw link id of 12 bytes",
         Builder(0x1001, iv).tlv(23, 12, {0, 0, 0, 5, 9, 9, 9, 9}).done(),
         {{"varize.sdp.link_id_raw", "0x00000005"}},
         nullptr},
        {"SDP raw link id of 6 bytes",
         Builder(0x1001, iv).tlv(23, 6, {1, 2}).u32(1, 7).done(),
         {{"varize.sdp.u32_1", "7"}},
         "receiver ignores it"},
        {"SDP TLV past the end",
         Builder(0x1001, iv).u32(1, 1).u32(2, 2).done(8 + 8 + 6),
         {},
         "tlv type 2 length 8 runs past the packet end"},
        {"SDP 2 bytes after the TLVs",
         Builder(0x1001, iv).u32(1, 1).raw({0, 0}).done(),
         {},
         "tlv header truncated: 2 bytes left"},
    };
}

// SRP TLVs: bounds per type, skipped types, the stored u8, empty data.
std::vector<Case> srp_cases() {
    // The first word is 0x1002 for requests and 0x1003 for responses. Bounds are tested one step
    // off: 261 against 260 for type 14, and 513 against 512 for a skipped type, with 512 itself
    // accepted. A type 5 TLV of length 4 is all header and means empty data.
    return {
        {"SRP type 1 length 9",
         Builder(0x1002, 0).tlv(1, 9, zeros(5)).done(),
         {},
         "Invalid Tlv for type=1: length 9 above 8"},
        {"SRP type 3 length 12",
         Builder(0x1002, 0).tlv(3, 12, zeros(8)).done(),
         {},
         "Invalid Tlv for type=3: length 12 below 40"},
        {"SRP type 14 length 261",
         Builder(0x1003, 0).tlv(14, 261, zeros(257)).done(),
         {},
         "Invalid Tlv for type=14: length 261 above 260"},
        {"SRP type 0 length 512",
         Builder(0x1002, 0).tlv(0, 512, zeros(508)).u32(1, 77).done(),
         {{"varize.srp.u32_1", "77"}},
         "Type 0 skipped"},
        {"SRP type 0 length 513",
         Builder(0x1002, 0).tlv(0, 513, zeros(509)).done(),
         {},
         "Invalid Tlv for type=0: length 513 above 512"},
        {"SRP type 20 length 20",
         Builder(0x1003, 0).tlv(20, 20, zeros(16)).u32(7, 70).done(),
         {{"varize.srp.u32_7", "70"}},
         "Type 20 skipped"},
        {"SRP u8 of 0x1ff",
         Builder(0x1003, 0).u32(13, 0x1FF).done(),
         {{"varize.srp.u8_13", "511"}, {"varize.srp.u8_13.stored", "255"}},
         nullptr},
        {"SRP empty data",
         Builder(0x1002, 0).tlv(5, 4, {}).done(),
         {{"varize.srp.data_len", "0"}},
         nullptr},
        {"SRP TLV length 2", Builder(0x1002, 0).tlv(5, 2, {}).done(), {}, "length 2 below 4"},
        {"SRP TLV past the end",
         Builder(0x1003, 0).u32(6, 1).u32(7, 2).done(8 + 8 + 5),
         {},
         "Invalid Tlv for type=7: length 8 runs past the packet end"},
        {"SRP header only", Builder(0x1003, 0).done(), {{"varize.srp.tlv.type", ""}}, nullptr},
        {"SRP length 4097",
         Builder(0x1002, 0).tlv(5, 4089, zeros(4085)).done(),
         {},
         "length: 4097 exceeded max"},
    };
}

// Every hand-made packet, in the order of the capture's frames.
std::vector<Case> malformed_cases() {
    std::vector<Case> all;
    // The order of this list, and of the cases in each function, decides the frame numbers from 8
    // on.
    for (auto cases : {header_cases, sdp_length_cases, sdp_value_cases, srp_cases})
        for (Case &c : cases()) all.push_back(std::move(c));
    return all;
}

// ---------------------------------------------------------------- write
// Hellos: the immediate one of each interface on enabling, then one
// periodic packet of each.  Returns what went wrong, or null.
const char *write_hellos(std::vector<Expect> &ex) {
    sdp_info h1 = hello_record(40, false), h2 = hello_record(41, true);
    // Interface 0x101 sends the plain hello and 0x102 the one with the fcot block.
    sdp_inst *i1 = sdp_if_add(0x101, &h1);
    sdp_inst *i2 = sdp_if_add(0x102, &h2);
    if (!i1 || !i2) return "sdp_if_add failed";
    // The frames are counted only after both calls have succeeded; enabling must have sent one
    // hello on each interface at once.
    if (sdp_if_update(0x101, 1) != 0 || sdp_if_update(0x102, 1) != 0 || frames.size() != 2)
        return "no hello from sdp_if_update";
    // Waiting out the longer interval lets both timers fire. The count below wants exactly four
    // frames, so the shorter interval must not fit in twice.
    platform_advance(i1->tx_interval > i2->tx_interval ? i1->tx_interval : i2->tx_interval);
    if (frames.size() != 4) return "no periodic hellos";
    // Switched off so that the later wait for the SRP request brings in no further hellos.
    sdp_if_update(0x101, 0);
    sdp_if_update(0x102, 0);
    for (size_t k = 0; k < frames.size(); k++) {
        // Matched by interface and not by position, so the order in which the two send does not
        // matter.
        bool first = frames[k].ifindex == 0x101;
        expect_hello(ex, unsigned(k + 1), first ? i1 : i2, first ? h1 : h2, frames[k].tod_sec,
                     frames[k].tod_usec);
    }
    return nullptr;
}

// The order of the steps fixes the frame numbers: 1 to 4 are hellos, 5 the request, 6 the
// response, 7 its UDP copy, and the hand-made packets start at 8. Returns the exit status.
int cmd_write(const char *pcap_path, const char *expect_path) {
    sdp_cfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // Set before the library builds its first hello, whose timestamp comes from this clock. The
    // 250 microseconds test the leading zeros of the fraction.
    platform_tod_set(kEpoch + 15, 250);
    // No receive handlers are given, since this command only sends; both protocols send through
    // capture_send.
    if (sdp_init(&cfg, nullptr, capture_send, nullptr) != 0 ||
        srp_init(nullptr, capture_send, nullptr) != 0) {
        fmt::print(stderr, "library init failed\n");
        return 1;
    }
    std::vector<Expect> ex;
    auto fail = [](const char *what) {
        fmt::print(stderr, "{}\n", what);
        return 1;
    };
    if (const char *problem = write_hellos(ex)) return fail(problem);

    // An SRP request leaves one base period after the start.
    srp_request rq = request_record(11);
    if (srp_if_add(0x201, 0, 500) != 0 || srp_start_request(0x201, &rq) != 0)
        return fail("cannot start a request");
    platform_advance(500);
    // The request must be the one new frame, which holds because the hellos were stopped.
    if (frames.size() != 5) return fail("no request after one period");
    expect_request(ex, 5, rq);
    srp_stop_request(0x201);

    srp_response rs = response_record();
    // A response leaves within the call, so the clock is not advanced.
    if (srp_send_response(&rs, 0x202) != 0 || frames.size() != 6) return fail("no response");
    expect_response(ex, 6, rs);
    // The same response as a UDP datagram.
    frames.push_back(frames.back());
    // Only the wrapping in ethernet() changes; the packet's bytes are those of frame 6, hence the
    // same expectations.
    frames.back().udp = true;
    expect_response(ex, 7, rs);

    for (const Case &c : malformed_cases()) {
        // The time of day is left 0: these packets were not stamped by the library, and no
        // expectation uses it.
        frames.push_back({0x300, c.pkt, platform_now_ms(), 0, 0});
        // Read after the append, so the size is this frame's number counted from 1.
        unsigned fr = unsigned(frames.size());
        fmt::print("frame {}: {}\n", fr, c.what);
        for (const auto &f : c.fields) ex.push_back({fr, f.first, "=", f.second});
        if (c.expert) ex.push_back({fr, "_ws.expert.message", "has", c.expert});
    }
    // The capture is written first; if that fails, the expectation file is not touched.
    if (!write_pcap(pcap_path) || !write_expect(expect_path, ex)) return 1;
    fmt::print("{} frames written to {}\n", frames.size(), pcap_path);
    return 0;
}

// --------------------------------------------------------------- oracle
sdp_info rx_info;
// The handlers report through these variables: a flag tells that a packet got through, the record
// beside it what was decoded. cmd_oracle clears both flags before each packet.
bool rx_sdp_seen;
srp_msg rx_msg;
bool rx_srp_seen;

// Keeps a copy of the first record, as the pointer is the library's, and ignores the second
// argument. The 0 counts as acceptance.
int oracle_sdp_handler(sdp_info *first, sdp_info *) {
    rx_info = *first;
    rx_sdp_seen = true;
    return 0;
}

int32_t oracle_srp_handler(uint32_t, srp_msg *msg) {
    // Copies the whole message, since only its type tells whether the request or the response part
    // holds the data; oracle_srp picks by it.
    std::memcpy(&rx_msg, msg, sizeof rx_msg);
    rx_srp_seen = true;
    return 0;
}

// The oracle only listens, so whatever the library tries to send is dropped and reported as sent.
int32_t drop_send(uint32_t, const uint8_t *, uint32_t) { return 0; }

// The packet inside a frame: Ethernet II with our ethertype, or IPv4/UDP
// on our port.  Empty when the frame carries neither.
std::vector<uint8_t> payload_of(const uint8_t *f, size_t n) {
    if (n < 14) return {};
    unsigned et = get16(f + 12);
    // The rest of the frame may include Ethernet padding; the length in the packet's own header
    // tells where it ends.
    if (et == kEthertype) return std::vector<uint8_t>(f + 14, f + n);
    if (et == 0x0800 && n >= 14 + 20) {
        const uint8_t *ip = f + 14;
        // The low four bits count 32-bit words, so 5 means 20 bytes, and more when options follow.
        size_t ihl = size_t(ip[0] & 0x0F) * 4;
        // Besides the protocol, the frame must have room for the 8-byte UDP header behind the
        // options, which also keeps avail below from wrapping.
        if (ip[9] != 17 || n < 14 + ihl + 8) return {};
        const uint8_t *udp = ip + ihl;
        // One matching port is enough, so both directions of a flow are recognised.
        if (get16(udp) != kUdpPort && get16(udp + 2) != kUdpPort) return {};
        size_t ulen = get16(udp + 4);
        size_t avail = n - 14 - ihl;
        // A UDP length below its own header or beyond the captured bytes is not usable; the packet
        // then runs to the end of the capture.
        if (ulen < 8 || ulen > avail) ulen = avail;
        return std::vector<uint8_t>(udp + 8, udp + ulen);
    }
    return {};
}

void oracle_sdp(std::vector<Expect> &ex, unsigned fr, const sdp_info &i) {
    // Loose matching, because a zero in the record can mean that the TLV was never sent, in which
    // case the dissector shows nothing.
    auto e = [&](const char *f, std::string v) { ex.push_back({fr, f, "~", std::move(v)}); };
    // Compared exactly: the interval stands in the packet's header and not in a TLV, so it cannot
    // be absent.
    ex.push_back({fr, "varize.tx_interval", "=", dec(i.tx_interval)});
    sdp_record_fields(i, e);
    e("varize.sdp.timestamp.sec", dec(i.timestamp.tv_sec));
    e("varize.sdp.timestamp.usec", dec(i.timestamp.tv_usec));
    // Without the valid flag the block's content means nothing, so no value is expected.
    if (i.fcot_valid) e("varize.sdp.fcot_info.u64", dec(host64(i.fcot_info + 24)));
}

void oracle_srp(std::vector<Expect> &ex, unsigned fr, const srp_msg &m) {
    // Loose for the same reason as in oracle_sdp: a TLV that was not sent leaves zeros in the
    // record.
    auto e = [&](const char *f, std::string v) { ex.push_back({fr, f, "~", std::move(v)}); };
    // A data_len above what one packet holds came from a type-14 TLV over
    // the request's fields (they share storage): none of them is the
    // packet's then, and data is read no further than the array.
    if (m.type == SDP_PKT_TYPE_SRP_REQUEST && m.req.data_len > SRP_REQ_MAX_DATA_LEN) return;
    if (m.type == SDP_PKT_TYPE_SRP_REQUEST) srp_request_fields(m.req, e);
    else if (m.type == SDP_PKT_TYPE_SRP_RESPONSE) srp_response_fields(m.rsp, e);
}

int cmd_oracle(const char *pcap_path, const char *expect_path) {
    char err[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline(pcap_path, err);
    if (!p) {
        fmt::print(stderr, "cannot read {}: {}\n", pcap_path, err);
        return 1;
    }
    // payload_of counts on a 14-byte Ethernet header, so another link type is turned away.
    if (pcap_datalink(p) != DLT_EN10MB) {
        fmt::print(stderr, "{}: not an Ethernet capture\n", pcap_path);
        pcap_close(p);
        return 1;
    }
    sdp_cfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    if (sdp_init(&cfg, oracle_sdp_handler, drop_send, nullptr) != 0 ||
        srp_init(oracle_srp_handler, drop_send, nullptr) != 0 || !sdp_if_add(kRxIf, nullptr)) {
        fmt::print(stderr, "library init failed\n");
        pcap_close(p);
        return 1;
    }
    std::vector<Expect> ex;
    unsigned fr = 0, ours = 0;
    struct pcap_pkthdr *h;
    const u_char *data;
    while (pcap_next_ex(p, &h, &data) == 1) {
        // Counts foreign frames as well, so that the numbers agree with tshark's frame.number.
        fr++;
        // Uses the bytes really captured, not the original length. The result is a copy, needed
        // because libpcap's buffer holds only until the next read.
        std::vector<uint8_t> pkt = payload_of(data, h->caplen);
        // Too short for a header, or not ours at all: such a frame gets no expectation. It also
        // makes the read of the length at byte 2 valid.
        if (pkt.size() < SDP_HDR_LEN) continue;
        ours++;
        unsigned length = get16(&pkt[2]);
        if (length > pkt.size()) {
            // The host would not hand over fewer bytes than the header says.
            ex.push_back({fr, "varize.refused", "=", "1"});
            continue;
        }
        // The library may read up to its maximum length whatever the header
        // says; give it zeros beyond the packet.
        std::vector<uint8_t> buf(pkt);
        if (buf.size() < SDP_MAX_PKT_LEN + 8) buf.resize(SDP_MAX_PKT_LEN + 8, 0);
        // Cleared for each packet; a flag left from an earlier one would make a refused packet
        // look accepted.
        rx_sdp_seen = rx_srp_seen = false;
        // Refused means the packet never reaches the host's handler (a
        // handler that answers non-zero makes SRP accept-and-refuse).
        int rc = sdp_rx_pkt(buf.data(), kRxIf);
        bool refused = !(rx_sdp_seen || rx_srp_seen);
        // The handlers here return 0, so a delivered packet with another result contradicts what
        // the oracle builds on. The run stops instead of writing a doubtful verdict.
        if (!refused && rc != 0) {
            fmt::print(stderr, "frame {}: handler called, but the result is {}\n", fr, rc);
            pcap_close(p);
            return 1;
        }
        ex.push_back({fr, "varize.refused", "=", refused ? "1" : "0"});
        if (rx_sdp_seen) oracle_sdp(ex, fr, rx_info);
        if (rx_srp_seen) oracle_srp(ex, fr, rx_msg);
    }
    pcap_close(p);
    if (!write_expect(expect_path, ex)) return 1;
    fmt::print("{} of {} frames of {} are SDP/SRP\n", ours, fr, pcap_path);
    // A capture without a single SDP or SRP packet counts as failure, because nothing was tested.
    return ours ? 0 : 1;
}

// ---------------------------------------------------------------- check
bool read_expect(const char *path, std::vector<Expect> &out) {
    // Appends to out, so the expectations of several files can be gathered by repeated calls.
    std::ifstream in(path);
    if (!in) {
        fmt::print(stderr, "cannot read {}\n", path);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> col;
        std::stringstream s(line);
        std::string c;
        while (std::getline(s, c, '\t')) col.push_back(c);
        // getline yields no column after a final tab, so a line that ends in "=" and a tab comes
        // out as three columns; the empty value is put back here.
        if (col.size() == 3) col.push_back("");
        if (col.size() != 4) {
            fmt::print(stderr, "{}: bad line: {}\n", path, line);
            return false;
        }
        out.push_back(
            {unsigned(std::strtoul(col[0].c_str(), nullptr, 10)), col[1], col[2], col[3]});
    }
    return true;
}

// Keeps empty parts, also at the end: "a||" gives "a", "" and "". Even an empty text gives one
// part, so callers may use the first or last without testing. cmd_check needs this to keep
// tshark's empty columns in place.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> v;
    std::string cur;
    for (char ch : s) {
        if (ch == sep) {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    v.push_back(cur);
    return v;
}

// True for "", "0" and a row of zero hex digits, which is how hexbytes prints an untouched array.
bool zero_or_empty(const std::string &v) { return v.find_first_not_of('0') == std::string::npos; }

bool matches(const Expect &e, const std::string &actual) {
    if (e.op == "=") return actual == e.value;
    if (e.op == "~") {
        // tshark shows nothing for a TLV that was not sent, while the library's record then holds
        // zeros; the two agree.
        if (actual.empty()) return zero_or_empty(e.value);
        // When a TLV is repeated, the record is compared with the last one: for "5|7" the value
        // must be 7.
        return split(actual, '|').back() == e.value;
    }
    if (e.op == "has") {
        // Looks within one message at a time, so a text cannot match across the '|' between two of
        // them.
        for (const std::string &a : split(actual, '|'))
            if (a.find(e.value) != std::string::npos) return true;
        return false;
    }
    // An operator that is not known fails, so a misspelt one shows up as a failed expectation.
    return false;
}

int cmd_fields(const std::vector<std::string> &paths) {
    std::vector<Expect> ex;
    for (const std::string &path : paths)
        if (!read_expect(path.c_str(), ex)) return 1;
    std::set<std::string> seen;
    // Comes first because cmd_check takes the first column as the frame number.
    std::string args = "-e frame.number";
    for (const Expect &e : ex)
        if (seen.insert(e.field).second) args += " -e " + e.field;
    fmt::print("{}\n", args);
    return 0;
}

int cmd_check(const char *tsv, const std::vector<std::string> &paths) {
    std::vector<Expect> ex;
    for (const std::string &path : paths)
        if (!read_expect(path.c_str(), ex)) return 1;
    std::ifstream in(tsv);
    std::string line;
    if (!in || !std::getline(in, line)) {
        fmt::print(stderr, "cannot read {}\n", tsv);
        return 1;
    }
    // The first line must be tshark's header: the names in it decide which field a column belongs
    // to.
    std::vector<std::string> head = split(line, '\t');
    // Frame number, then field name, to the text shown.
    std::map<unsigned, std::map<std::string, std::string>> shown;
    while (std::getline(in, line)) {
        std::vector<std::string> col = split(line, '\t');
        unsigned fr = unsigned(std::strtoul(col[0].c_str(), nullptr, 10));
        // Bounded by both the row and the header, so a row of another width causes no read outside
        // either.
        for (size_t k = 1; k < col.size() && k < head.size(); k++) shown[fr][head[k]] = col[k];
    }
    unsigned bad = 0;
    for (const Expect &e : ex) {
        auto f = shown.find(e.frame);
        if (f == shown.end()) {
            fmt::print("frame {}: not in tshark's output\n", e.frame);
            bad++;
            continue;
        }
        // A field without a column is entered here as empty text and so counts as absent.
        const std::string &a = f->second[e.field];
        if (!matches(e, a)) {
            fmt::print("frame {}: {}: expected {} \"{}\", tshark shows \"{}\"\n", e.frame, e.field,
                       e.op, e.value, a);
            bad++;
        }
    }
    fmt::print("{} expectations, {} failed\n", ex.size(), bad);
    // One failed expectation is enough for a non-zero exit; the loop still goes through them all,
    // so a single run lists them together.
    return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "Captures and expectations for checking the Wireshark dissector against the library"};
    // Exactly one subcommand must be given, which is why the subcommands can share the variables
    // below.
    app.require_subcommand(1);
    // The callbacks return nothing, so each leaves its command's result here. The options are
    // bound by reference to these locals, which must therefore outlive the parsing.
    int status = 0;
    std::string pcap, expect, tsv;
    std::vector<std::string> expects;

    CLI::App *write = app.add_subcommand("write",
                                         "Packets built by the library and malformed ones, and the "
                                         "fields the dissector must show");
    write->add_option("capture", pcap, "The capture to write")->required()->type_name("OUT.pcap");
    write->add_option("expect", expect, "The expectations to write")
        ->required()
        ->type_name("EXPECT.txt");
    write->callback([&] { status = cmd_write(pcap.c_str(), expect.c_str()); });

    CLI::App *oracle = app.add_subcommand("oracle",
                                          "What the library's receive path decides for each frame "
                                          "of a capture");
    oracle->add_option("capture", pcap, "The capture to read")->required()->type_name("IN.pcap");
    oracle->add_option("expect", expect, "The expectations to write")
        ->required()
        ->type_name("EXPECT.txt");
    oracle->callback([&] { status = cmd_oracle(pcap.c_str(), expect.c_str()); });

    CLI::App *fields = app.add_subcommand("fields", "The -e FIELD arguments for tshark -T fields");
    fields->add_option("expect", expects, "Expectation files")->required()->type_name("EXPECT.txt");
    fields->callback([&] { status = cmd_fields(expects); });

    CLI::App *check = app.add_subcommand("check", "Compares tshark's output with the expectations");
    check->add_option("tsv", tsv, "tshark -T fields output, first field frame.number")
        ->required()
        ->type_name("TSHARK.tsv");
    check->add_option("expect", expects, "Expectation files")->required()->type_name("EXPECT.txt");
    check->callback([&] { status = cmd_check(tsv.c_str(), expects); });

    // Parsing runs the chosen callback, so status is set when this line is done. On a bad command
    // line or a request for help the macro returns from main itself.
    CLI11_PARSE(app, argc, argv);
    return status;
}

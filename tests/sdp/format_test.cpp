#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "sdp/sdp_internal.h"
#include "sdp_support.h"
#include "varize.h"

namespace {

using vt::sdp::be32;
using vt::sdp::be64;
using vt::sdp::Bytes;
using vt::sdp::cat;
using vt::sdp::text64;
using vt::sdp::tlv;

using SdpFormatTest = vt::LibraryTest;

// Decodes one TLV from a heap block of exactly its size, so any read past
// its end is caught by the sanitizers.
void decode(sdp_info *info, const Bytes &t) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[t.size()]);
    std::memcpy(block.get(), t.data(), t.size());
    vt::decode_tlv(info, block.get(), t.size());
}

// memset clears the padding along with the fields, which the memcmp comparisons of whole records
// depend on.
sdp_info zero_info() {
    sdp_info info;
    std::memset(&info, 0, sizeof info);
    return info;
}

// The top byte of the input is replaced whatever it was, with 0x1F for encap and 0x20 for decap.
// 0xFF123456 thus becomes 0x1F123456 and 0x20123456, and zero is converted like any other value.
TEST(SdpLinkId, ConversionsKeepTheLow24Bits) {
    struct Case {
        uint32_t in, encap, decap;
    } cases[] = {
        {0x20123456u, 0x1F123456u, 0x20123456u}, {0xFF123456u, 0x1F123456u, 0x20123456u},
        {0x1F000009u, 0x1F000009u, 0x20000009u}, {0x00000000u, 0x1F000000u, 0x20000000u},
        {0xFFFFFFFFu, 0x1FFFFFFFu, 0x20FFFFFFu},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sdp_convert_link_id_for_encap(c.in), c.encap) << std::hex << c.in;
        EXPECT_EQ(sdp_convert_link_id_for_decap(c.in), c.decap) << std::hex << c.in;
    }
}

TEST(SdpPreProcessTable, InitialEntries) {
    // The index is the TLV type. Types 0 and 23 have no entry, so the receive walk checks no
    // length for them.
    const sdp_pre_process_fn want[SDP_TLV_MAX] = {
        nullptr,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_u64tlv,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_serial,
        sdp_pre_proc_serial,
        sdp_pre_proc_serial,
        sdp_pre_proc_serial,
        sdp_pre_proc_serial,
        sdp_pre_proc_serial,
        sdp_pre_proc_serial,
        sdp_pre_proc_timestamp,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_u32tlv,
        sdp_pre_proc_fcot_info,
        sdp_pre_proc_u32tlv,
        nullptr,
    };
    for (int t = 0; t < SDP_TLV_MAX; ++t) EXPECT_EQ(sdp_pre_process_tlv[t], want[t]) << t;
}

// The host may rewrite the exported table; the receive walk reads the entry
// of each TLV's type when it reaches that TLV.
class SdpPreProcessTableChange : public vt::LibraryTest {
protected:
    static constexpr uint32_t kIf = 7;
    void SetUp() override {
        vt::LibraryTest::SetUp();
        std::memcpy(saved_, sdp_pre_process_tlv, sizeof saved_);
        seen = zero_info();
        hook_calls = 0;
        vt::sdp::init_sdp(keep_first);
        ASSERT_NE(sdp_if_add(kIf, nullptr), nullptr);
    }
    void TearDown() override {
        std::memcpy(sdp_pre_process_tlv, saved_, sizeof saved_);
        vt::LibraryTest::TearDown();
    }
    static int keep_first(sdp_info *first, sdp_info *) {
        seen = *first;
        return 0;
    }
    static int refuse(const sdp_tlv *) { return 1; }
    // Accepts the TLV it sees, and every later one of that type is refused.
    static int accept_then_refuse(const sdp_tlv *tlv) {
        ++hook_calls;
        sdp_pre_process_tlv[(tlv->type[0] << 8) | tlv->type[1]] = refuse;
        return 0;
    }

    // The hooks are plain function pointers without a context argument, so what they record has to
    // be static, and set-up must reset it.
    static sdp_info seen;
    static int hook_calls;
    sdp_pre_process_fn saved_[SDP_TLV_MAX];
};
sdp_info SdpPreProcessTableChange::seen;
int SdpPreProcessTableChange::hook_calls;

TEST_F(SdpPreProcessTableChange, TakesEffectAtTheNextTlvOfThatType) {
    const std::string refused =
        "Err: sdp_rx_process: Error processing the packet\n"
        "Err: sdp_rx: Failed to process packet on if(7)\n";
    struct Case {
        const char *name;
        uint8_t type;
        sdp_pre_process_fn entry;
        Bytes body;
        std::string errors;  // empty: accepted
        uint32_t sdp_info::*field;
        uint32_t value;
    } cases[] = {
        {"a good TLV refused by the host's entry", 2, refuse, tlv(2, be32(9)), refused, nullptr, 0},
        {"a cleared entry lets any length through", 1, nullptr,
         tlv(1, cat({be32(0x01020304u), be32(5)})), "", &sdp_info::u32_1, 0x01020304u},
        {"an entry given to an unchecked type", 23, sdp_pre_proc_u32tlv,
         tlv(23, cat({be32(5), be32(6)})),
         "Err: sdp_pre_proc_u32tlv: Invalid Tlv length. type=23, length=12\n" + refused, nullptr,
         0},
        {"changed by the entry itself: the first passes, the second not", 5, accept_then_refuse,
         cat({tlv(5, be32(1)), tlv(5, be32(2))}), refused, nullptr, 0},
        {"changed by the entry itself: one TLV of that type passes", 5, accept_then_refuse,
         cat({tlv(5, be32(3)), tlv(8, be32(4))}), "", &sdp_info::u32_5, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(sdp_pre_process_tlv, saved_, sizeof saved_);
        sdp_pre_process_tlv[c.type] = c.entry;
        hook_calls = 0;
        seen = zero_info();
        const uint32_t accepted = sdp_state.rx_total;
        const Bytes pkt = vt::sdp::packet(c.body);
        const int rc = sdp_rx(pkt.data(), kIf);
        const std::string out = console.take();
        if (c.errors.empty()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(out.find("Err"), std::string::npos) << out;
            EXPECT_EQ(sdp_state.rx_total, accepted + 1);
            EXPECT_EQ(seen.*c.field, c.value);
        } else {
            EXPECT_EQ(rc, VARIZE_EINVAL);
            EXPECT_EQ(out, c.errors);
            EXPECT_EQ(sdp_state.rx_total, accepted);
        }
        if (c.entry == accept_then_refuse) {
            EXPECT_EQ(hook_calls, 1);
        }
    }
}

TEST_F(SdpFormatTest, PreProcessorsDemandOneExactLength) {
    struct Case {
        sdp_pre_process_fn fn;
        uint16_t type, len;
        const char *message;  // nullptr: accepted
    } cases[] = {
        {sdp_pre_proc_u32tlv, 1, 8, nullptr},
        {sdp_pre_proc_u32tlv, 1, 12,
         "Err: sdp_pre_proc_u32tlv: Invalid Tlv length. type=1, length=12\n"},
        {sdp_pre_proc_u32tlv, 22, 4,
         "Err: sdp_pre_proc_u32tlv: Invalid Tlv length. type=22, length=4\n"},
        {sdp_pre_proc_u64tlv, 4, 12, nullptr},
        {sdp_pre_proc_u64tlv, 4, 8,
         "Err: sdp_pre_proc_u64tlv: Invalid Tlv length. type=4, length=8\n"},
        {sdp_pre_proc_timestamp, 18, 12, nullptr},
        {sdp_pre_proc_timestamp, 18, 8,
         "Err: sdp_pre_proc_timestamp: Invalid Tlv length. type=18, length=8\n"},
        {sdp_pre_proc_serial, 11, 68, nullptr},
        {sdp_pre_proc_serial, 17, 67,
         "Err: sdp_pre_proc_serial: Invalid Tlv length. type=17, length=67\n"},
        {sdp_pre_proc_fcot_info, 21, 424, nullptr},
        {sdp_pre_proc_fcot_info, 21, 420,
         "Err: sdp_pre_proc_fcot_info: Invalid TLv length. type=21, length=420\n"},
    };
    for (const Case &c : cases) {
        // Only the 4-byte header is handed over: a pre-processor reads nothing else.
        Bytes head = cat({vt::sdp::be16(c.type), vt::sdp::be16(c.len)});
        std::unique_ptr<uint8_t[]> block(new uint8_t[4]);
        std::memcpy(block.get(), head.data(), 4);
        int rc = c.fn(reinterpret_cast<const sdp_tlv *>(block.get()));
        EXPECT_EQ(rc, c.message ? 22 : 0) << c.type << "/" << c.len;
        EXPECT_EQ(console.take(), c.message ? c.message : "") << c.type << "/" << c.len;
    }
}

TEST_F(SdpFormatTest, PreProcessorMessageInTheRing) {
    sdp_state.dbg_log = sat_debug_init(4);
    ASSERT_NE(sdp_state.dbg_log, nullptr);
    Bytes t = tlv(21, 420, {});
    EXPECT_EQ(sdp_pre_proc_fcot_info(reinterpret_cast<const sdp_tlv *>(t.data())), VARIZE_EINVAL);
    EXPECT_STREQ(sdp_state.dbg_log->entries[0].msg,
                 "Err:sdp_pre_proc_fcot_info: Invalid TLv length. type=21, length=420\n");
}

TEST_F(SdpFormatTest, NumbersDecodeIntoTheirFields) {
    // Types 4 and 18 do not fit a single 32-bit field and are checked after the loop. Types 6 and
    // 23 both feed link_id, whose rules have tests of their own.
    struct Case {
        uint16_t type;
        uint32_t sdp_info::*field;
    } cases[] = {
        {1, &sdp_info::u32_1},   {2, &sdp_info::u32_2},   {3, &sdp_info::u32_3},
        {5, &sdp_info::u32_5},   {7, &sdp_info::u32_7},   {8, &sdp_info::u32_8},
        {9, &sdp_info::u32_9},   {10, &sdp_info::u32_10}, {19, &sdp_info::u32_19},
        {20, &sdp_info::u32_20}, {22, &sdp_info::u32_22},
    };
    for (const Case &c : cases) {
        sdp_info info = zero_info();
        // Adding the type makes the value unique to each case, for example 0x80010219 for type 22.
        // The bytes differ from each other and the top bit is set, so a wrong byte order or a sign
        // problem would change the result.
        decode(&info, tlv(c.type, be32(0x80010203u + c.type)));
        sdp_info want = zero_info();
        want.*c.field = 0x80010203u + c.type;
        EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0) << "type " << c.type;
    }
    sdp_info info = zero_info();
    decode(&info, tlv(4, be64(0x0102030405060708ull)));
    EXPECT_EQ(info.u64_4, 0x0102030405060708ull);
    // On the wire the seconds come first, then the microseconds.
    decode(&info, tlv(18, cat({be32(1800000123u), be32(999999)})));
    EXPECT_EQ(info.timestamp.tv_sec, 1800000123u);
    EXPECT_EQ(info.timestamp.tv_usec, 999999u);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdpFormatTest, LaterOccurrenceOverwrites) {
    sdp_info info = zero_info();
    decode(&info, tlv(2, be32(1)));
    decode(&info, tlv(2, be32(2)));
    EXPECT_EQ(info.u32_2, 2u);
    decode(&info, tlv(12, text64("a longer first string")));
    decode(&info, tlv(12, text64("short")));
    char want[64] = "short";
    // All 64 bytes are compared and want is zero after "short", so the tail of the longer first
    // string must be gone too, not merely hidden behind the NUL.
    EXPECT_EQ(std::memcmp(info.serial_12, want, 64), 0);
}

// Type 23 is stored as it stands, while type 6 is converted to a 0x20 top byte and used only while
// link_id is still 0. A raw value of 0 therefore counts as not given: raw0 followed by wire9
// yields 0x20000009.
TEST_F(SdpFormatTest, LinkIdRawPrevailsInEitherOrder) {
    const Bytes raw5 = tlv(23, be32(5));
    const Bytes wire9 = tlv(6, be32(0x1F000009u));
    const Bytes raw0 = tlv(23, be32(0));
    struct Case {
        std::vector<Bytes> tlvs;
        uint32_t link_id;
    } cases[] = {
        {{raw5, wire9}, 5},
        {{wire9, raw5}, 5},
        {{wire9}, 0x20000009u},
        {{raw0, wire9}, 0x20000009u},
        {{wire9, tlv(6, be32(0x1F000007u))}, 0x20000009u},  // only while still 0
    };
    for (const Case &c : cases) {
        sdp_info info = zero_info();
        for (const Bytes &t : c.tlvs) decode(&info, t);
        EXPECT_EQ(info.link_id, c.link_id);
    }
}

TEST_F(SdpFormatTest, LinkIdRawWithoutLengthCheck) {
    sdp_info info = zero_info();
    // Type 23 has no pre-processor, so a value of 8 bytes gets this far; the first word is taken
    // and the second ignored.
    decode(&info, tlv(23, cat({be32(0x20000077u), be32(0xDEADBEEFu)})));  // length 12
    EXPECT_EQ(info.link_id, 0x20000077u);
    // Shorter than its field: ignored, nothing read past its end.
    for (const Bytes &shortv : {Bytes{}, Bytes{1}, Bytes{1, 2, 3}}) {
        // A nonzero start value tells a field left alone from one overwritten with zero.
        info.link_id = 0x11;
        decode(&info, tlv(23, shortv));
        EXPECT_EQ(info.link_id, 0x11u) << shortv.size();
    }
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdpFormatTest, ShortValuesOfClearedPreProcessorsAreIgnored) {
    // What reaches the decoder when the host empties a table entry.
    sdp_info info = zero_info();
    decode(&info, tlv(1, Bytes{1, 2}));
    decode(&info, tlv(4, be32(7)));
    decode(&info, tlv(18, be32(7)));
    decode(&info, tlv(6, Bytes{0x1F, 0}));
    decode(&info, tlv(21, Bytes(419, 0xEE)));
    const sdp_info zero = zero_info();
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    // A short text keeps the string its bytes hold.
    decode(&info, tlv(13, Bytes{'h', 'i'}));
    EXPECT_STREQ(info.serial_13, "hi");
    decode(&info, tlv(15, Bytes{'o', 'k', 0, 'x'}));
    EXPECT_STREQ(info.serial_15, "ok");
    // One byte short of the field and no NUL: all of it, and not a byte
    // read past it (the block ends there).
    decode(&info, tlv(16, Bytes(63, 's')));
    EXPECT_EQ(std::string(info.serial_16), std::string(63, 's'));
}

TEST_F(SdpFormatTest, TextValues) {
    sdp_info info = zero_info();
    Bytes abc = text64("abc");
    decode(&info, tlv(11, abc));
    EXPECT_EQ(std::memcmp(info.serial_11, abc.data(), 64), 0);
    // Nothing after the NUL is copied.
    Bytes junk(64, 'J');
    junk[3] = 0;
    decode(&info, tlv(14, junk));
    char want[64] = "JJJ";
    EXPECT_EQ(std::memcmp(info.serial_14, want, 64), 0);
    // No NUL: cut to 63 characters, the neighbour field untouched.
    info.serial_12[0] = 'N';
    decode(&info, tlv(17, Bytes(64, 'Q')));
    EXPECT_EQ(std::string(info.serial_17), std::string(63, 'Q'));
    EXPECT_EQ(info.serial_12[0], 'N');
    // A longer value (the walk accepts up to 512) is bounded by the field.
    decode(&info, tlv(16, Bytes(100, 'L')));
    EXPECT_EQ(std::string(info.serial_16), std::string(63, 'L'));
    EXPECT_EQ(info.serial_17[0], 'Q');
}

TEST_F(SdpFormatTest, FcotBlockConvertsOnlyItsNumber) {
    Bytes block(420);
    // A varying pattern, so that bytes moved or swapped outside the number are noticed.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 1);
    Bytes number = be64(0x1122334455667788ull);
    // The number sits at offset 24 in big-endian order. After decoding, the same 8 bytes hold it
    // in host order, while bytes 0 to 23 and 32 to 419 must arrive unchanged.
    std::copy(number.begin(), number.end(), block.begin() + 24);
    sdp_info info = zero_info();
    decode(&info, tlv(21, block));
    EXPECT_EQ(info.fcot_valid, 1);
    uint64_t host;
    std::memcpy(&host, info.fcot_info + 24, 8);
    EXPECT_EQ(host, 0x1122334455667788ull);
    EXPECT_EQ(std::memcmp(info.fcot_info, block.data(), 24), 0);
    EXPECT_EQ(std::memcmp(info.fcot_info + 32, block.data() + 32, 420 - 32), 0);
}

TEST_F(SdpFormatTest, UnassignedTypes) {
    sdp_info info = zero_info();
    // Type 0 is reported on the console, but the types above 23 tried below are skipped silently.
    // None of them may touch the record.
    decode(&info, tlv(0, be32(1)));
    EXPECT_EQ(console.take(), "Err: sdp_decode_tlv: Unknown TLV type(0)\n");
    decode(&info, tlv(24, be32(1)));
    decode(&info, tlv(30, Bytes(16, 0xFF)));
    decode(&info, tlv(0xFFFF, Bytes{}));
    EXPECT_EQ(console.take(), "");
    const sdp_info zero = zero_info();
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
}

// A record built TLV by TLV from the packet encodes back to itself.
sdp_info rich_record(bool fcot) {
    sdp_info info = zero_info();
    uint8_t *p = reinterpret_cast<uint8_t *>(&info);
    // Fills every byte, spare bytes and padding included, so a field that is not carried over
    // differs from the zeros in the decoded record. The text fields are then cleared, since only a
    // string followed by zeros survives the round trip unchanged.
    for (size_t i = 0; i < sizeof info; ++i) p[i] = uint8_t(i * 31 + 5);
    for (char *s : {info.serial_11, info.serial_12, info.serial_13, info.serial_14, info.serial_15,
                    info.serial_16, info.serial_17})
        std::memset(s, 0, SDP_SERIAL_LEN);
    std::strcpy(info.serial_11, "eleven");
    // The percent sign would come out altered if the text were ever used as a format string.
    std::strcpy(info.serial_15, "100% fifteen");
    // The longest string that still leaves room for its NUL, which the clearing above has put in
    // byte 63.
    std::memset(info.serial_16, 'x', 63);
    info.link_id = 0x20ABCDEFu;
    info.fcot_valid = fcot ? 1 : 0;
    return info;
}

// The TLVs the encoder writes for info, laid out here field by field in
// send order: the byte-for-byte anchor beside the round trip, which a
// fault shared by encoder and decoder (two types swapped) would pass.
Bytes text_of(const char *field) { return text64(std::string(field, strnlen(field, 64))); }
Bytes tlvs_of(const sdp_info &i) {
    Bytes fcot;
    if (i.fcot_valid) {
        Bytes block(i.fcot_info, i.fcot_info + SDP_FCOT_INFO_LEN);
        uint64_t number;
        std::memcpy(&number, i.fcot_info + 24, 8);  // host order in the record
        const Bytes wire_number = be64(number);
        std::copy(wire_number.begin(), wire_number.end(), block.begin() + 24);
        fcot = tlv(21, block);
    }
    return cat({
        tlv(1, be32(i.u32_1)),
        tlv(2, be32(i.u32_2)),
        tlv(3, be32(i.u32_3)),
        tlv(5, be32(i.u32_5)),
        tlv(6, be32((i.link_id & 0x00FFFFFFu) | 0x1F000000u)),
        tlv(23, be32(i.link_id)),
        tlv(7, be32(i.u32_7)),
        tlv(8, be32(i.u32_8)),
        tlv(9, be32(i.u32_9)),
        tlv(10, be32(i.u32_10)),
        tlv(19, be32(i.u32_19)),
        tlv(20, be32(i.u32_20)),
        tlv(22, be32(i.u32_22)),
        tlv(4, be64(i.u64_4)),
        tlv(18, cat({be32(i.timestamp.tv_sec), be32(i.timestamp.tv_usec)})),
        tlv(11, text_of(i.serial_11)),
        tlv(12, text_of(i.serial_12)),
        tlv(13, text_of(i.serial_13)),
        tlv(14, text_of(i.serial_14)),
        tlv(15, text_of(i.serial_15)),
        tlv(16, text_of(i.serial_16)),
        tlv(17, text_of(i.serial_17)),
        fcot,
    });
}

TEST_F(SdpFormatTest, EncodeThenDecodeGivesTheRecordBack) {
    for (bool fcot : {false, true}) {
        const sdp_info original = rich_record(fcot);
        std::vector<uint8_t> buf(SDP_MAX_PKT_LEN, 0xCC);
        proto::TlvWriter out(buf.data() + 8, buf.size() - 8);
        sdp_encode_info(&original, out);
        ASSERT_FALSE(out.failed());
        buf.resize(8 + out.written());
        ASSERT_EQ(buf.size(), fcot ? 1036u : 612u);
        EXPECT_EQ(Bytes(buf.begin() + 8, buf.end()), tlvs_of(original)) << "fcot " << fcot;
        sdp_info back = zero_info();
        for (const vt::sdp::Tlv &t : vt::sdp::walk(buf)) {
            ASSERT_EQ(t.off + t.len <= buf.size(), true);
            Bytes one(buf.begin() + long(t.off), buf.begin() + long(t.off + t.len));
            // Every sent TLV passes its own pre-processor.
            if (sdp_pre_process_tlv[t.type]) {
                EXPECT_EQ(
                    sdp_pre_process_tlv[t.type](reinterpret_cast<const sdp_tlv *>(one.data())), 0);
            }
            decode(&back, one);
        }
        EXPECT_EQ(console.take(), "");
        // Not carried in TLVs: the header's interval, the interface, the spare bytes.
        back.tx_interval = original.tx_interval;
        back.ifindex = original.ifindex;
        std::memcpy(back.spare, original.spare, sizeof back.spare);
        if (!fcot) std::memcpy(back.fcot_info, original.fcot_info, sizeof back.fcot_info);
        EXPECT_EQ(std::memcmp(&back, &original, sizeof back), 0) << "fcot " << fcot;
    }
}

// A text field goes out as all 64 bytes: the string, then zeros, whatever
// the host's record holds after the NUL; a field without NUL goes out whole.
TEST_F(SdpFormatTest, TextIsSentAsTheWholeFieldZeroedAfterTheString) {
    struct Case {
        const char *what;
        std::string field;  // all 64 bytes of the record's field
        Bytes want;         // the TLV's value on the wire
    } cases[] = {
        {"junk after the NUL", std::string("abc") + '\0' + std::string(60, 'T'), text64("abc")},
        {"empty string, junk after it", '\0' + std::string(63, 'J'), text64("")},
        {"63 characters and the NUL", std::string(63, 'x') + '\0', text64(std::string(63, 'x'))},
        {"no NUL at all", std::string(64, 'y'), text64(std::string(64, 'y'))},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.field.size(), size_t(SDP_SERIAL_LEN)) << c.what;
        sdp_info info = rich_record(false);
        std::memcpy(info.serial_13, c.field.data(), SDP_SERIAL_LEN);
        const sdp_info before = info;
        std::vector<uint8_t> buf(SDP_MAX_PKT_LEN);
        proto::TlvWriter out(buf.data() + 8, buf.size() - 8);
        sdp_encode_info(&info, out);
        buf.resize(8 + out.written());
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.what << ": record changed";
        bool found = false;
        for (const vt::sdp::Tlv &t : vt::sdp::walk(buf)) {
            if (t.type != SDP_TLV_SERIAL_13) continue;
            found = true;
            EXPECT_EQ(t.len, 68) << c.what;
            EXPECT_EQ(Bytes(buf.begin() + long(t.off) + 4, buf.begin() + long(t.off) + 68), c.want)
                << c.what;
        }
        EXPECT_TRUE(found) << c.what;
    }
}

// The case of a host that fills its record without clearing it first: the
// packet sent carries zeros after each string, in every text TLV.
TEST_F(SdpFormatTest, UnclearedHostRecordSendsNoStaleBytes) {
    vt::sdp::init_sdp();
    sdp_info info;
    std::memset(&info, 0xA5, sizeof info);  // stale host memory
    std::strcpy(info.serial_11, "eleven");
    std::strcpy(info.serial_12, "");
    std::strcpy(info.serial_13, "13");
    std::strcpy(info.serial_14, "fourteen");
    std::strcpy(info.serial_15, "15");
    std::strcpy(info.serial_16, "sixteen");
    std::strcpy(info.serial_17, "17");
    info.fcot_valid = 0;
    ASSERT_NE(sdp_if_add(7, &info), nullptr);
    ASSERT_EQ(sdp_if_update(7, 1), 0);
    ASSERT_EQ(vt::sent.size(), 1u);
    const Bytes &pkt = vt::sent[0].bytes;
    unsigned texts = 0;
    for (const vt::sdp::Tlv &t : vt::sdp::walk(pkt)) {
        if (t.type < SDP_TLV_SERIAL_11 || t.type > SDP_TLV_SERIAL_17) continue;
        ++texts;
        const char *value = reinterpret_cast<const char *>(pkt.data() + t.off + 4);
        const size_t n = strnlen(value, SDP_SERIAL_LEN);
        ASSERT_LT(n, size_t(SDP_SERIAL_LEN)) << "type " << t.type;
        for (size_t k = n; k < SDP_SERIAL_LEN; ++k)
            ASSERT_EQ(value[k], 0) << "type " << t.type << " byte " << k;
    }
    EXPECT_EQ(texts, 7u);
}

}  // namespace

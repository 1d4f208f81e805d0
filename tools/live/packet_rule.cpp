#include "packet_rule.h"

#include <linux/if_packet.h>

#include <algorithm>
#include <utility>

namespace varize::live {

Verdict check_packet(const uint8_t *pkt, size_t n) {
    const HeaderRule &r = kHeaderRule;
    if (n < r.header_len) return Verdict::short_header;
    const unsigned type = header_type(pkt);
    if (header_version(pkt) != r.version || type < r.type_min || type > r.type_max)
        return Verdict::bad_header;
    const size_t need = std::max(header_length(pkt), r.header_len);
    if (n < need) return Verdict::short_length;
    if (need > r.max_len) return Verdict::too_long;
    return Verdict::ours;
}

namespace {

// A program whose conditional jumps all go on to the next instruction or
// to the refusal at its end, placed once the program is whole.
class Program {
public:
    void op(uint16_t code, uint32_t k) { code_.push_back(BPF_STMT(code, k)); }
    // Goes on when A compares with k (or X, for BPF_X) as jump says.
    void need(uint16_t jump, uint32_t k) { branch(jump, k, false); }
    void refuse_if(uint16_t jump, uint32_t k) { branch(jump, k, true); }
    std::vector<sock_filter> finish() {
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));  // the whole frame
        const size_t refuse = code_.size();
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
        for (const auto &[at, when_true] : refusals_)
            (when_true ? code_[at].jt : code_[at].jf) = uint8_t(refuse - at - 1);
        return code_;
    }

private:
    void branch(uint16_t jump, uint32_t k, bool when_true) {
        refusals_.push_back({code_.size(), when_true});
        code_.push_back(BPF_JUMP(BPF_JMP | jump, k, 0, 0));
    }
    std::vector<sock_filter> code_;
    std::vector<std::pair<size_t, bool>> refusals_;
};

uint32_t be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

void ethernet_part(Program &p, const FilterPlace &place) {
    const uint8_t *dst = place.destination.data();
    p.op(BPF_LD | BPF_B | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE));
    p.refuse_if(BPF_JEQ | BPF_K, PACKET_OUTGOING);
    p.op(BPF_LD | BPF_W | BPF_ABS, 0);
    p.need(BPF_JEQ | BPF_K, be16(dst) << 16 | be16(dst + 2));
    p.op(BPF_LD | BPF_H | BPF_ABS, 4);
    p.need(BPF_JEQ | BPF_K, be16(dst + 4));
    p.op(BPF_LD | BPF_H | BPF_ABS, 12);
    p.need(BPF_JEQ | BPF_K, place.ethertype);
}

}  // namespace

std::vector<sock_filter> packet_filter(const FilterPlace &place) {
    const HeaderRule &r = kHeaderRule;
    const uint32_t off = place.offset;
    Program p;
    if (place.ethernet) ethernet_part(p, place);
    p.op(BPF_LD | BPF_W | BPF_LEN, 0);
    p.need(BPF_JGE | BPF_K, off + uint32_t(r.header_len));
    p.op(BPF_LD | BPF_H | BPF_ABS, off);
    p.op(BPF_ALU | BPF_RSH | BPF_K, 12);
    p.need(BPF_JEQ | BPF_K, r.version);
    p.op(BPF_LD | BPF_H | BPF_ABS, off);
    p.op(BPF_ALU | BPF_AND | BPF_K, 0x0FFF);
    p.need(BPF_JGE | BPF_K, r.type_min);
    p.refuse_if(BPF_JGT | BPF_K, r.type_max);
    p.op(BPF_LD | BPF_H | BPF_ABS, off + 2);
    p.refuse_if(BPF_JGT | BPF_K, uint32_t(r.max_len));
    p.op(BPF_MISC | BPF_TAX, 0);
    p.op(BPF_LD | BPF_W | BPF_LEN, 0);
    p.op(BPF_ALU | BPF_SUB | BPF_K, off);
    p.need(BPF_JGE | BPF_X, 0);  // the header's length is there
    return p.finish();
}

}  // namespace varize::live

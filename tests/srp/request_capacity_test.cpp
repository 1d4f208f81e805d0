// A request record whose count claims more data than its field holds
// builds no packet: the build reads no byte past the field and leaves the
// send buffer's header as it was.  srp_start_request refuses such records
// before they reach the build; this holds the build to it on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "srp/srp_internal.h"
#include "srp_support.h"

namespace {

using namespace vt::srp;

class SrpRequestCapacity : public SrpTest {};

TEST_F(SrpRequestCapacity, ACountBeyondTheDataFieldBuildsNothing) {
    for (uint32_t claimed :
         {uint32_t(SRP_DATA_MAX + 1), uint32_t(SRP_DATA_MAX + 4096), UINT32_MAX}) {
        // On the heap, of exactly its size: a read past the record is caught
        // by the sanitizers.
        auto r = std::make_unique<srp_request>(sample_request(16));
        r->data_len = claimed;
        std::memset(sdp_send_buf, 0xA5, 16);
        EXPECT_EQ(srp_build_request(r.get()), 0u) << claimed;
        for (int i = 0; i < 8; ++i) ASSERT_EQ(sdp_send_buf[i], 0xA5) << claimed << " byte " << i;
    }
}

TEST_F(SrpRequestCapacity, TheLargestCountThatFitsStillBuilds) {
    // The same record with a count the buffer holds: the refusal above is
    // the count's, not the record's.
    auto r = std::make_unique<srp_request>(sample_request(SRP_REQ_MAX_DATA_LEN));
    EXPECT_EQ(srp_build_request(r.get()), uint32_t(SDP_MAX_PKT_LEN));
    r->data_len = SRP_REQ_MAX_DATA_LEN + 1;  // in the field, but past the buffer
    std::memset(sdp_send_buf, 0xA5, 16);
    EXPECT_EQ(srp_build_request(r.get()), 0u);
    EXPECT_EQ(sdp_send_buf[0], 0xA5);
}

}  // namespace

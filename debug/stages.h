// The name of every stage the library's messages report under: the
// operation or processing stage that writes the message, passed to the
// reporting module as the argument of the "%s" its text starts with.
#ifndef VARIZE_DEBUG_STAGES_H
#define VARIZE_DEBUG_STAGES_H

namespace stage {

// SDP
inline constexpr char sdp_decode_tlv[] = "sdp_decode_tlv";
// Inline constexpr gives each array a single definition, however many sources include this header.
// Within each group the names are in alphabetical order.
inline constexpr char sdp_if_add[] = "sdp_if_add";
inline constexpr char sdp_if_delete[] = "sdp_if_delete";
inline constexpr char sdp_if_update[] = "sdp_if_update";
inline constexpr char sdp_init[] = "sdp_init";
inline constexpr char sdp_inst_update[] = "sdp_inst_update";
inline constexpr char sdp_next_state[] = "sdp_next_state";
// Names use up ring space: these 22 characters, with "Err:" before and ": " after, leave 98 of the
// 126 for the rest of the message.
inline constexpr char sdp_pre_proc_fcot_info[] = "sdp_pre_proc_fcot_info";
inline constexpr char sdp_pre_proc_serial[] = "sdp_pre_proc_serial";
inline constexpr char sdp_pre_proc_timestamp[] = "sdp_pre_proc_timestamp";
inline constexpr char sdp_pre_proc_u32tlv[] = "sdp_pre_proc_u32tlv";
inline constexpr char sdp_pre_proc_u64tlv[] = "sdp_pre_proc_u64tlv";
inline constexpr char sdp_rx[] = "sdp_rx";
inline constexpr char sdp_rx_pkt[] = "sdp_rx_pkt";
inline constexpr char sdp_rx_post_process[] = "sdp_rx_post_process";
inline constexpr char sdp_rx_process[] = "sdp_rx_process";
inline constexpr char sdp_rx_timeout[] = "sdp_rx_timeout";
inline constexpr char sdp_send[] = "sdp_send";
inline constexpr char sdp_start_tx[] = "sdp_start_tx";
inline constexpr char sdp_tx[] = "sdp_tx";
inline constexpr char sdp_tx_periodic[] = "sdp_tx_periodic";

// SRP
inline constexpr char srp_if_add[] = "srp_if_add";
// Ends in "del" where the SDP name ends in "delete". The strings are printed as they stand, so
// aligning them would change the output.
inline constexpr char srp_if_del[] = "srp_if_del";
inline constexpr char srp_init[] = "srp_init";
inline constexpr char srp_inst_init[] = "srp_inst_init";
inline constexpr char srp_periodic[] = "srp_periodic";
// bench/floor_srp.cpp spells this name, srp_rx_process and srp_rx as its own literals and prints
// them in that order for a bad TLV. A change here has to be repeated there for the messages to
// stay alike.
inline constexpr char srp_process_tlvs[] = "srp_process_tlvs";
inline constexpr char srp_rx[] = "srp_rx";
inline constexpr char srp_rx_process[] = "srp_rx_process";
inline constexpr char srp_start_request[] = "srp_start_request";
inline constexpr char srp_stop_request[] = "srp_stop_request";
inline constexpr char srp_tx[] = "srp_tx";

// Path database
inline constexpr char satpath_build_db[] = "satpath_build_db";
// Messages sent through report_console reach the console only, so a name used there leaves no
// trace in the ring.
inline constexpr char satpath_find_path[] = "satpath_find_path";
inline constexpr char satpath_use_path[] = "satpath_use_path";

// Whether text starts with name and then the character after.
constexpr bool same_name(const char *name, const char *text, char after) {
    while (*name)
        if (*name++ != *text++) return false;
    return *text == after;
}

}  // namespace stage

#endif

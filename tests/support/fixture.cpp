#include "fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace vt {

std::vector<SentPacket> sent;
int32_t send_result = 0;
std::vector<std::string> shell_lines;

Console::Console() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_fd_ = dup(fileno(stdout));
    dup2(fileno(file_), fileno(stdout));
}

Console::~Console() {
    std::fflush(stdout);
    dup2(saved_fd_, fileno(stdout));
    close(saved_fd_);
    // GoogleTest prints a failure where it happens, into the capture: show
    // everything captured then, or the failure text would be lost.
    if (::testing::Test::HasFailure()) {
        std::fseek(file_, 0, SEEK_SET);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) std::fwrite(buf, 1, n, stderr);
    }
    std::fclose(file_);
}

std::string Console::take() {
    std::fflush(stdout);
    std::string out;
    std::fseek(file_, read_pos_, SEEK_SET);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    read_pos_ = std::ftell(file_);
    std::fseek(file_, 0, SEEK_END);
    return out;
}

int32_t record_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    sent.push_back({ifindex, std::vector<uint8_t>(pkt, pkt + len), platform_now_ms()});
    return send_result;
}

namespace {

void record_shell(void *, void *, const char *text) { shell_lines.emplace_back(text); }

// Frees the records of a table whose records start with the interface
// index and hold their timers at the given offsets.
template <typename Inst, typename FreeTimers>
void free_instances(void *table, FreeTimers free_timers) {
    if (!table) return;
    std::vector<Inst *> all;
    for (avl_node *n = avl_get_first(table); n; n = avl_get_next(table, n))
        all.push_back(static_cast<Inst *>(n->record));
    for (Inst *inst : all) {
        avl_delete(table, inst);
        free_timers(inst);
        std::free(inst);
    }
}

}  // namespace

void reset_library() {
    platform_clear_faults();
    free_instances<sdp_inst>(sdp_state.inst_tree, [](sdp_inst *i) {
        if (i->dead_timer) timer_free(i->dead_timer);
        if (i->tx_timer) timer_free(i->tx_timer);
    });
    free_instances<srp_inst>(srp_state.inst_tree, [](srp_inst *i) {
        if (i->timer) timer_free(i->timer);
    });
    if (sdp_state.dbg_log) std::free(sdp_state.dbg_log);
    std::memset(&sdp_state, 0, sizeof sdp_state);
    std::memset(&srp_state, 0, sizeof srp_state);
    std::memset(sdp_send_buf, 0, sizeof sdp_send_buf);
    platform_reset_tables();
    platform_reset_timers();
}

void LibraryTest::SetUp() {
    reset_library();
    platform_reset_calls();
    platform_tod_set(kEpoch, 0);
    platform_set_shell_sink(record_shell, nullptr);
    platform_set_dbgsh_result(0);
    sent.clear();
    send_result = 0;
    shell_lines.clear();
    console.take();
}

void LibraryTest::TearDown() {
    reset_library();
    platform_set_shell_sink(nullptr, nullptr);
    platform_tod_clear();
}

}  // namespace vt

// The path database as text, for the host's show and debug commands.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "satpath/satpath_internal.h"

#define DUMP_HEADER "Module no: %d Card Id: %d Num Devs:%d\n"
#define DUMP_DEVICE " Device no:%d       Num Hifs:%d Num Nifs:%d\n"
#define DUMP_NIF "  Nif%d - 0x%x: %s, Pinned ifs:%d "
#define DUMP_NIF_ADJ "Adj dev:%d Adj Hif: Hif%d "
#define DUMP_BIF "  Bif0"
#define DUMP_HIF "  Hif%d"
#define DUMP_HIF_BODY " - 0x%x use count: %d, %s, "
#define DUMP_HIF_ADJ "Adj dev:%d Adj Nif: Nif%d "
#define DUMP_HIF_PIN "Pinned to: Nif%d. "
#define DUMP_END "\n"

namespace {

// The longest a piece can print: "%d" at most 11 characters
// ("-2147483648"), "%x" 8, "%s" 3 ("Ext" or "Int").
constexpr size_t longest(const char *f) {
    size_t n = 0;
    for (; *f; ++f) {
        if (*f != '%') {
            ++n;
            continue;
        }
        ++f;
        n += *f == 'd' ? 11 : *f == 'x' ? 8 : 3;
    }
    return n;
}

constexpr size_t max2(size_t a, size_t b) { return a > b ? a : b; }

constexpr size_t LONGEST_NIF = longest(DUMP_NIF DUMP_NIF_ADJ DUMP_END);
constexpr size_t LONGEST_HIF = max2(longest(DUMP_BIF), longest(DUMP_HIF)) +
                               longest(DUMP_HIF_BODY DUMP_HIF_ADJ DUMP_HIF_PIN DUMP_END);
constexpr size_t LONGEST_DEV =
    longest(DUMP_DEVICE) + SATPATH_MAX_NIFS * LONGEST_NIF + SATPATH_MAX_HIFS * LONGEST_HIF;
static_assert(longest(DUMP_HEADER) + SATPATH_MAX_DEVS * LONGEST_DEV + 1 == SATPATH_DUMP_MAX,
              "SATPATH_DUMP_MAX is the longest dump with its NUL");

// Appends at the end of the text; never writes past the room that the
// caller promises (SATPATH_DUMP_MAX bytes from where the dump began).
struct Text {
    char *at;
    size_t room;
    size_t used = 0;  // what the pieces so far have written after at

    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        // SATPATH_DUMP_MAX holds the largest database (FullDatabaseFitsSatpathDumpMax):
        // the room never runs out.
        if (used + 1 >= room) return;  // GCOVR_EXCL_BR_LINE
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(at + used, room - used, fmt, ap);
        va_end(ap);
        // A piece cut at the end of the room leaves the room full.
        // GCOVR_EXCL_BR_START
        if (n > 0) used = used + size_t(n) < room ? used + size_t(n) : room - 1;
        // GCOVR_EXCL_BR_STOP
    }
};

const char *ext_or_int(uint32_t external) { return external ? "Ext" : "Int"; }

}  // namespace

void satpath_dump_db(const satpath_db *db, char *text) {
    if (!db || !text) return;
    Text out{text + std::strlen(text), SATPATH_DUMP_MAX};
    out.add(DUMP_HEADER, int(db->module_no), int(db->card_id), int(db->num_devs));
    for (uint32_t d = 0; d < satpath_devs_in(*db); ++d) {
        const satpath_dev &dev = db->devs[d];
        out.add(DUMP_DEVICE, int(dev.dev_no), int(dev.num_hifs), int(dev.num_nifs));
        for (uint32_t n = 0; n < satpath_nifs_in(dev); ++n) {
            const satpath_nif &nif = dev.nifs[n];
            if (nif.hidden) continue;
            out.add(DUMP_NIF, int(nif.nif_no), nif.ifindex, ext_or_int(nif.external),
                    int(nif.pinned_count));
            if (nif.adj_hif)
                // The build sets adj_dev with adj_hif.  GCOVR_EXCL_BR_START
                out.add(DUMP_NIF_ADJ, nif.adj_dev ? int(nif.adj_dev->dev_no) : -1,
                        int(nif.adj_hif->hif_no));
            // GCOVR_EXCL_BR_STOP
            out.add(DUMP_END);
        }
        for (uint32_t h = 0; h < satpath_hifs_in(dev); ++h) {
            const satpath_hif &hif = dev.hifs[h];
            if (hif.hidden) continue;
            if (hif.hif_no == dev.bif_idx) out.add(DUMP_BIF);
            else out.add(DUMP_HIF, int(hif.hif_no));
            out.add(DUMP_HIF_BODY, hif.ifindex, int(hif.use_count), ext_or_int(hif.external));
            if (hif.adj_nif)
                // GCOVR_EXCL_BR_START: as above
                out.add(DUMP_HIF_ADJ, hif.adj_dev ? int(hif.adj_dev->dev_no) : -1,
                        int(hif.adj_nif->nif_no));
            // GCOVR_EXCL_BR_STOP
            if (hif.pinned_nif) out.add(DUMP_HIF_PIN, int(hif.pinned_nif->nif_no));
            out.add(DUMP_END);
        }
    }
}

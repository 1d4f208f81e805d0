// The live host's configuration parser on any text.  Network devices
// "eth0" to "eth3" exist (indexes 7 to 10), no other.
//
// Checked: nothing throws; a text is either accepted, with no message, or
// refused with one; a message is short and safe for a terminal and a log
// whatever the text held; every interface of an accepted configuration has
// a one-word name and an ifindex of its own, and each line about a skipped
// interface is safe too.
#include <set>
#include <string>

#include "config.h"
#include "live_checks.h"

namespace {

using fuzz::fail;

// Long enough for the JSON path of the deepest nesting allowed (32 keys,
// each quoted to at most 40 bytes and "...") and a quoted value.
constexpr size_t kLongestMessage = 2048;

uint32_t fake_devices(const std::string &device) {
    if (device.size() == 4 && device.compare(0, 3, "eth") == 0 && device[3] >= '0' &&
        device[3] <= '3')
        return 7 + uint32_t(device[3] - '0');
    return 0;
}

void check_message(const std::string &text, const char *what) {
    if (text.size() > kLongestMessage) fail("%s of %zu bytes", what, text.size());
    if (!fuzz::live::safe_text(text, false)) fail("%s holds unsafe bytes: %s", what, text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::set_target_name("fuzz_live_config");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    varize::live::ParseResult r;
    try {
        r = varize::live::parse_config(text, "fuzz.json", fake_devices);
    } catch (const std::exception &e) {
        fail("parse_config threw: %s", e.what());
    } catch (...) {
        fail("parse_config threw");
    }
    if (!r.config) {
        if (r.error.empty()) fail("refused without a message");
        check_message(r.error, "message");
        return 0;
    }
    if (!r.error.empty()) fail("accepted with a message: %s", r.error.c_str());
    for (const std::string &line : r.skipped) check_message(line, "skipped-interface line");
    std::set<std::string> names;
    std::set<uint32_t> indexes;
    for (const auto &ic : r.config->interfaces) {
        if (!fuzz::live::safe_text(ic.name, false) || ic.name.empty() ||
            ic.name.find(' ') != std::string::npos)
            fail("interface name is not one word");
        if (!names.insert(ic.name).second) fail("interface name used twice");
        if (!indexes.insert(ic.ifindex).second) fail("ifindex %x used twice", ic.ifindex);
    }
    return 0;
}

// The configuration service of the reference platform: card descriptions
// and the answers given from them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "satpath_support.h"

namespace {

using vt::satpath::SatpathTest;

// A small valid card: device 0 has HIF 0, the Bif port (1) and NIF 0;
// device 1 has HIF 0 and NIF 0, linked to device 0's HIF 0.
const std::string kBase = R"({"cards":[{"card":1,"devices":[
 {"device":0,"hif_count":1,"hif_area_count":2,"nif_count":1,
  "nifs":[{"port":0,"ifindex":"0x1000","listed":true,"internal":false}],
  "hif_area":[{"port":0,"ifindex":"0x1010","listed":true,"internal":true,
               "link":{"device":1,"nif":0}},
              {"port":1,"ifindex":"0x1011","listed":1,"internal":7}]},
 {"device":1,"hif_count":1,"hif_area_count":1,"nif_count":1,
  "nifs":[{"port":0,"ifindex":4352,"listed":true,"internal":true,"link":{"device":0,"hif":0}}],
  "hif_area":[{"port":0,"ifindex":"0x1110","listed":true,"internal":false}]}]}]})";

// Edits the first match only. `"nif_count":1` stands in both devices, so replacing it changes
// device 0, while `"hif_count":1,"hif_area_count":1` first matches in device 1. When the wanted
// text is absent the helper records a test failure and returns the card unchanged, so a later edit
// of kBase can't silently turn a bad card into a valid one.
std::string with(const std::string &from, const std::string &to) {
    std::string s = kBase;
    size_t at = s.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "no " << from << " in the base card";
    else s.replace(at, from.size(), to);
    return s;
}

// Devices 0 to 8 without any ports, one more than the 8 a card can hold, so the number of devices
// is the only thing to refuse. The comma goes before each device but the first.
std::string nine_devices() {
    std::string s = R"({"cards":[{"card":1,"devices":[)";
    for (int d = 0; d < 9; ++d)
        s += std::string(d ? "," : "") + R"({"device":)" + std::to_string(d) +
             R"(,"hif_count":0,"hif_area_count":0,"nif_count":0,"nifs":[],"hif_area":[]})";
    return s + "]}]}";
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string &piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// Puts the card in first, so calling this changes which card the later queries answer for. A
// refused card gives 0xffff, which keeps it apart from a card that has no devices and counts 0.
uint16_t dev_count_of(uint16_t card) {
    uint16_t count = 0;
    if (satcfg_card_insert(0, card) != 0) return 0xffff;
    satcfg_card_get_dev_count(0, 0, &count);
    return count;
}

TEST_F(SatpathTest, BaseCardLoadsAndAnswers) {
    // Starts as "x" so that the empty text expected below proves a successful load clears the
    // message.
    char err[256] = "x";
    ASSERT_EQ(platform_card_load_text(kBase.c_str(), "base.json", err, sizeof err), 0) << err;
    EXPECT_STREQ(err, "");
    EXPECT_EQ(dev_count_of(1), 2);
    EXPECT_NE(satcfg_card_insert(0, 2), 0);  // no such card

    // Inserted anew after card 2 was refused, so the answers below are asked of card 1. The ASSERT
    // ends the test here if that fails, since none of them would mean anything.
    ASSERT_EQ(satcfg_card_insert(0, 1), 0);
    uint16_t n = 0;
    // The count for the switch is hif_area_count, 2 on device 0, which includes the Bif port. The
    // plain HIF count below is hif_count, 1, which leaves it out.
    EXPECT_EQ(satcfg_dev_get_hif_count_for_switch(0, 0, 0, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(satcfg_dev_get_hif_count(0, 0, 0, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(satcfg_dev_get_nif_count(0, 0, 1, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_NE(satcfg_dev_get_nif_count(0, 0, 2, &n), 0);  // no device 2

    // The Bif port answers to its own type only.
    uint32_t ifindex = 0;
    // Device 0 has one HIF and two HIF-area ports, so port 1, the one just past hif_count, is the
    // Bif port. It is asked for by its HIF-area index, 1, and not as Bif 0.
    EXPECT_EQ(satcfg_port_map_dev_port_to_if_index(0, 0, SATCFG_PORT_BIF, 1, &ifindex), 0);
    EXPECT_EQ(ifindex, 0x1011u);
    EXPECT_NE(satcfg_port_map_dev_port_to_if_index(0, 0, SATCFG_PORT_HIF, 1, &ifindex), 0);
    EXPECT_NE(satcfg_port_map_dev_port_to_if_index(0, 0, SATCFG_PORT_BIF, 0, &ifindex), 0);
    EXPECT_EQ(satcfg_port_map_dev_port_to_if_index(0, 1, SATCFG_PORT_NIF, 0, &ifindex), 0);
    // The card gives this ifindex as a plain number, 4352, which is 0x1100; the others are texts
    // in hex. Both forms must load.
    EXPECT_EQ(ifindex, 4352u);
    // Preset to 9, a value neither port has, so an answer that was never written shows up.
    uint32_t a1 = 9, a2 = 9;
    EXPECT_EQ(satcfg_dev_port_get_attr(0, 0, SATCFG_PORT_BIF, 1, &a1, &a2), 0);
    EXPECT_EQ(a1, 1u);
    // A number given for an attribute is kept as it is: "internal":7 comes back as 7, not reduced
    // to 1. The NIF below was written with true and false, which come back as 1 and 0.
    EXPECT_EQ(a2, 7u);
    EXPECT_EQ(satcfg_dev_port_get_attr(0, 0, SATCFG_PORT_NIF, 0, &a1, &a2), 0);
    EXPECT_EQ(a1, 1u);
    EXPECT_EQ(a2, 0u);

    // Links from both ends; none on the Bif port.
    uint8_t adj_dev = 9, adj_port = 9;
    uint32_t unused = 0;
    // The adjacent port is of the other kind: asking from a HIF yields a NIF number, and asking
    // from a NIF yields a HIF-area number.
    EXPECT_EQ(satcfg_dev_port_get_adjacency(0, 0, SATCFG_PORT_HIF, 0, &adj_dev, &unused, &adj_port),
              0);
    EXPECT_EQ(adj_dev, 1);
    EXPECT_EQ(adj_port, 0);
    EXPECT_EQ(satcfg_dev_port_get_adjacency(0, 1, SATCFG_PORT_NIF, 0, &adj_dev, &unused, &adj_port),
              0);
    EXPECT_EQ(adj_dev, 0);
    EXPECT_EQ(adj_port, 0);
    EXPECT_NE(satcfg_dev_port_get_adjacency(0, 0, SATCFG_PORT_HIF, 1, &adj_dev, &unused, &adj_port),
              0);

    // The Bif port is reported as Bif 0.
    uint8_t unit = 9, dev = 9, port = 9;
    int32_t type = 0;
    // Not the exact reverse of the lookup by port: that one takes the Bif port as HIF-area index
    // 1, while this one returns the type Bif with port 0. Feeding this result straight back in
    // would ask for port 0 as a Bif, which was refused above.
    EXPECT_EQ(satcfg_port_map_if_index_to_dev_port(0x1011, &unit, &dev, &type, &port), 0);
    EXPECT_EQ(dev, 0);
    EXPECT_EQ(type, SATCFG_PORT_BIF);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(satcfg_port_map_if_index_to_dev_port(0x1110, &unit, &dev, &type, &port), 0);
    EXPECT_EQ(dev, 1);
    EXPECT_EQ(type, SATCFG_PORT_HIF);
    EXPECT_EQ(port, 0);
    EXPECT_NE(satcfg_port_map_if_index_to_dev_port(0x2000, &unit, &dev, &type, &port), 0);
}

// One refused description and the message it must give. A message ending in '*' is compared only
// up to the star, for cases where the rest of the wording comes from the parser.
struct BadCard {
    // Also becomes the test's name once other characters are turned into '_', so two cases must
    // not differ in punctuation or blanks alone.
    const char *what;
    std::string text;
    std::string message;  // after "bad.json: "
};

// GoogleTest finds this by its name when it prints a parameter. Only the label is shown, because
// the texts can be huge: the deep nesting case alone holds 200000 brackets.
void PrintTo(const BadCard &c, std::ostream *os) { *os << c.what; }

class BadCardTest : public SatpathTest, public ::testing::WithParamInterface<BadCard> {};

// The default card is loaded first so that there is something a refused text could damage. Each
// case must return EINVAL, give its message on a single line, and leave that card answering as
// before.
TEST_P(BadCardTest, RefusedWithOneMessageAndNothingLoaded) {
    load_default();
    const BadCard &c = GetParam();
    char err[512] = "";
    EXPECT_EQ(platform_card_load_text(c.text.c_str(), "bad.json", err, sizeof err), EINVAL);
    // A message ending in '*' is checked up to there.
    std::string got = err, want = "bad.json: " + c.message;
    if (want.back() == '*') {
        want.pop_back();
        got = got.substr(0, want.size());
    }
    EXPECT_EQ(got, want);
    // Holds even when the refused text contains control characters, which are quoted in escaped
    // form.
    EXPECT_EQ(std::string(err).find('\n'), std::string::npos);
    // The default card stays: card 1 with two devices, and no card 2.
    EXPECT_EQ(dev_count_of(1), 2);
    // The base card has two devices as well, so the count alone couldn't tell it from the default
    // card. Bif port 8 of device 1 with ifindex 0x1118 exists only in the default card.
    uint32_t ifindex = 0;
    EXPECT_EQ(satcfg_port_map_dev_port_to_if_index(0, 1, SATCFG_PORT_BIF, 8, &ifindex), 0);
    EXPECT_EQ(ifindex, 0x1118u);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, BadCardTest,
    ::testing::Values(
        BadCard{"syntax", with(R"("nif_count":1,)", R"("nif_count":1,,)"),
                "syntax error: parse error at line 2, column *"},
        BadCard{"truncated", kBase.substr(0, 100), "syntax error: parse error at line 3*"},
        BadCard{"top level", "[]", "top level: expected an object {...}, got array"},
        BadCard{"missing ifindex", with(R"("ifindex":"0x1000",)", ""),
                R"(cards[0].devices[0].nifs[0]: missing field "ifindex")"},
        BadCard{"missing link end", with(R"({"device":1,"nif":0})", R"({"device":1})"),
                R"(cards[0].devices[0].hif_area[0].link: missing field "nif")"},
        BadCard{"ifindex type", with(R"("ifindex":"0x1000")", R"("ifindex":true)"),
                "cards[0].devices[0].nifs[0].ifindex: expected a number or a text such as "
                "\"0x1010\", got true/false"},
        BadCard{"ifindex text", with(R"("0x1000")", R"("0x10zz")"),
                "cards[0].devices[0].nifs[0].ifindex: \"0x10zz\" is not a 32-bit number such "
                "as \"0x1010\""},
        BadCard{"count type", with(R"("hif_area_count":2)", R"("hif_area_count":"2")"),
                "cards[0].devices[0].hif_area_count: expected a whole number, got string"},
        BadCard{"fraction",
                with(R"("port":0,"ifindex":"0x1000")", R"("port":0.5,"ifindex":"0x1000")"),
                "cards[0].devices[0].nifs[0].port: expected a whole number, got a fraction"},
        BadCard{"negative",
                with(R"("port":0,"ifindex":"0x1000")", R"("port":-1,"ifindex":"0x1000")"),
                "cards[0].devices[0].nifs[0].port: -1 is negative"},
        BadCard{"attribute type", with(R"("listed":1)", R"("listed":"yes")"),
                "cards[0].devices[0].hif_area[1].listed: expected true/false or a number, got "
                "string"},
        BadCard{"unknown field", with(R"("internal":false}])", R"("internal":false,"lnik":1}])"),
                R"(cards[0].devices[0].nifs[0]: unknown field "lnik")"},
        BadCard{"duplicate ifindex", with(R"("0x1110")", R"("0x1010")"),
                "card 1 device 1 hif 0: ifindex 0x1010 is also that of device 0 hif 0"},
        BadCard{"ifindex 0", with(R"("0x1011")", R"("0")"),
                "card 1 device 0 bif 1: ifindex 0 is not an interface index"},
        BadCard{"nine devices", nine_devices(),
                "cards[0].devices: 9 devices is beyond the capacity of 8 devices"},
        BadCard{"five NIFs", with(R"("nif_count":1)", R"("nif_count":5)"),
                "cards[0].devices[0].nif_count: 5 is beyond the capacity of 4 NIFs"},
        BadCard{"ten HIF-area ports", with(R"("hif_area_count":2)", R"("hif_area_count":10)"),
                "cards[0].devices[0].hif_area_count: 10 is beyond the capacity of 9 HIF-area "
                "ports"},
        BadCard{"HIF count above area",
                with(R"("hif_count":1,"hif_area_count":1)", R"("hif_count":2,"hif_area_count":1)"),
                "cards[0].devices[1].hif_count: 2 is above hif_area_count 1"},
        BadCard{"device number", with(R"("device":1,"hif_count")", R"("device":3,"hif_count")"),
                "cards[0].devices[1].device: device 3 is beyond the card's 2 devices "
                "(numbered 0 to 1)"},
        BadCard{"device twice", with(R"("device":1,"hif_count")", R"("device":0,"hif_count")"),
                "cards[0].devices[1].device: device 0 listed twice"},
        BadCard{"port number",
                with(R"({"port":1,"ifindex":"0x1011")", R"({"port":2,"ifindex":"0x1011")"),
                "cards[0].devices[0].hif_area[1].port: HIF-area port 2 is beyond the device's 2 "
                "HIF-area ports (hif_area_count)"},
        BadCard{"port missing",
                with(R"(,
              {"port":1,"ifindex":"0x1011","listed":1,"internal":7})",
                     ""),
                "cards[0].devices[0].hif_area: HIF-area port 1 is not described (2 announced)"},
        BadCard{"link device", with(R"({"device":1,"nif":0})", R"({"device":8,"nif":0})"),
                "card 1 device 0 hif 0: link to device 8, beyond the card's 2 devices"},
        BadCard{"link port", with(R"({"device":0,"hif":0})", R"({"device":0,"hif":5})"),
                "card 1 device 1 nif 0: link to HIF-area port 5 of device 0, which has 2"},
        BadCard{"link to a missing NIF", with(R"({"device":1,"nif":0})", R"({"device":1,"nif":1})"),
                "card 1 device 0 hif 0: link to NIF 1 of device 1, which has 1"},
        BadCard{"card twice", R"({"cards":[{"card":1,"devices":[]},{"card":1,"devices":[]}]})",
                "card 1: described twice"},
        // Beyond the grammar: depth, duplicate keys, NUL, strict numbers, short quotes.
        BadCard{"deep nesting", R"({"cards":)" + repeat("[", 100000) + repeat("]", 100000) + "}",
                "cards" + repeat("[0]", 31) + ": nesting deeper than 32 levels"},
        BadCard{"key twice", R"({"cards":[{"card":1,"card":2,"devices":[]}]})",
                R"(cards[0]: the key "card" appears twice)"},
        BadCard{"NUL in a text", R"({"cards":[{"card":1,"name":"a\u0000b","devices":[]}]})",
                "cards[0].name: a text holds a NUL character"},
        BadCard{"plus sign", with(R"("0x1000")", R"("+4096")"),
                "cards[0].devices[0].nifs[0].ifindex: \"+4096\" is not a 32-bit number such as "
                "\"0x1010\""},
        BadCard{"blank", with(R"("0x1000")", R"(" 4096")"),
                "cards[0].devices[0].nifs[0].ifindex: \" 4096\" is not a 32-bit number such as "
                "\"0x1010\""},
        BadCard{"minus sign", with(R"("0x1000")", R"("-1")"),
                "cards[0].devices[0].nifs[0].ifindex: \"-1\" is not a 32-bit number such as "
                "\"0x1010\""},
        BadCard{"long value quoted short",
                with(R"("0x1000")", "\"" + std::string(5000, '7') + "\""),
                "cards[0].devices[0].nifs[0].ifindex: \"" + std::string(39, '7') +
                    "... is not a 32-bit number such as \"0x1010\""},
        BadCard{"control characters quoted", R"({"x\u001b[2J":1,"cards":[]})",
                R"(top level: unknown field "x\u001b[2J")"}),
    [](const ::testing::TestParamInfo<BadCard> &info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so "five NIFs"
        // becomes five_NIFs.
        std::string name;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (const char *p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The error number of the failed open is returned as it is, and the message starts with the path,
// so a user can see which file was meant.
TEST_F(SatpathTest, UnreadableFileIsNamed) {
    load_default();
    char err[256] = "";
    EXPECT_EQ(platform_card_load("/nonexistent/card.json", err, sizeof err), ENOENT);
    EXPECT_EQ(std::string(err),
              "/nonexistent/card.json: cannot read the file: No such file or directory");
    EXPECT_EQ(dev_count_of(1), 2);
}

// Only regular text files of at most 1 MiB are read, and nothing of a
// refused file is loaded.
TEST_F(SatpathTest, FilesThatAreNoCardTextAreRefusedBeforeParsing) {
    load_default();
    // A writable array, because mkdtemp replaces the X's in place. The paths below are built from
    // it only after that call has succeeded.
    char dir[] = "/tmp/varize-card-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string big = std::string(dir) + "/big.json", nul = std::string(dir) + "/nul.json";
    {
        std::string text = kBase;
        // The valid base card padded with 1 MiB of blanks, which JSON allows. It passes the limit
        // by the length of the card, and size is the only reason to refuse it.
        text.resize(kBase.size() + (1u << 20), ' ');
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before it is loaded.
        std::ofstream(big) << text;
        // What precedes the NUL is the whole valid base card. A reader that took the contents as a
        // C string would stop there and accept the file, so the NUL has to be looked for, and it
        // is reported at offset kBase.size().
        std::ofstream(nul) << kBase << '\0' << "junk";
    }
    struct Case {
        std::string path;
        int code;
        std::string message;
    };
    // /dev/zero never reaches an end, so the kind of file must be checked before reading. The code
    // 22 is EINVAL on Linux.
    for (const Case &c : {Case{"/dev/zero", 22, "/dev/zero: not a regular file"},
                          Case{dir, 22, std::string(dir) + ": is a directory, not a file"},
                          Case{big, 22, big + ": larger than 1048576 bytes"},
                          Case{nul, 22,
                               nul + ": holds a NUL byte at offset " +
                                   std::to_string(kBase.size()) + "; not a text file"}}) {
        // EXPECT rather than ASSERT is used in this loop, so a failing case still reaches the
        // clean-up below.
        char err[256] = "";
        EXPECT_EQ(platform_card_load(c.path.c_str(), err, sizeof err), c.code) << c.path;
        EXPECT_EQ(std::string(err), c.message);
        EXPECT_EQ(dev_count_of(1), 2);
    }
    // The files go first, since rmdir removes only an empty directory.
    std::remove(big.c_str());
    std::remove(nul.c_str());
    rmdir(dir);
}

TEST_F(SatpathTest, FirstCardsNumberAndNameComeFromTheService) {
    // Card 7 is listed before card 3, so the answers show that the index follows the order in the
    // text and not the card numbers.
    const std::string text = R"({"cards":[{"card":7,"name":"left card","devices":[]},
                                         {"card":3,"devices":[]}]})";
    char err[256] = "";
    ASSERT_EQ(platform_card_load_text(text.c_str(), "two.json", err, sizeof err), 0) << err;
    uint16_t no = 0;
    // Eight bytes hold seven characters and the terminator, so "left card" is cut to "left ca".
    char name[8] = "x";
    EXPECT_EQ(platform_card_info(0, &no, name, sizeof name), 0);
    EXPECT_EQ(no, 7);
    EXPECT_STREQ(name, "left ca");  // cut to the space given
    EXPECT_EQ(platform_card_info(1, &no, name, sizeof name), 0);
    EXPECT_EQ(no, 3);
    // A card without a name overwrites the buffer with an empty text, so the name of the card
    // asked for before doesn't linger.
    EXPECT_STREQ(name, "");
    // One past the last card gives ENOENT, so a caller can count upwards from 0 until it appears.
    EXPECT_EQ(platform_card_info(2, &no, name, sizeof name), ENOENT);
}

TEST_F(SatpathTest, RecordsBuiltInCodeAreCheckedLikeFiles) {
    load_default();
    vt::satpath::CardBuilder b;
    // The arguments are device, hif_count, hif_area_count and nif_count. Device 1 asks for five
    // NIFs where four fit.
    b.device(0, 1, 2, 1).device(1, 0, 0, 5);
    char err[256] = "";
    EXPECT_EQ(platform_card_install(&b.card, 1, err, sizeof err), EINVAL);
    EXPECT_EQ(std::string(err),
              "card records: card 1 device 1: nif_count 5 is beyond the capacity of 4 NIFs");
    b.device(1, 0, 0, 1);
    // Device 0 has one HIF, so its HIF-area port 1 is the Bif port, and the message names the
    // clash as "device 0 bif 1". The NIF count was put right just above so that this check is
    // reached.
    b.nif(1, 0).ifindex = b.hif(0, 1).ifindex;
    EXPECT_EQ(platform_card_install(&b.card, 1, err, sizeof err), EINVAL);
    EXPECT_EQ(std::string(err),
              "card records: card 1 device 1 nif 0: ifindex 0x1011 is also "
              "that of device 0 bif 1");
    EXPECT_EQ(dev_count_of(1), 2);  // still the default card

    // Mended, and with a third device the default card lacks, so that the
    // answers below can only come from the installed records.
    b.nif(1, 0).ifindex = vt::satpath::nif_if(1, 0);
    b.device(2, 0, 3, 2);
    b.install();
    EXPECT_EQ(dev_count_of(1), 3);
    ASSERT_EQ(satcfg_card_insert(0, 1), 0);
    uint16_t n = 0;
    // The default card has four HIF-area ports on device 0, so 2 can only come from the new
    // records.
    EXPECT_EQ(satcfg_dev_get_hif_count_for_switch(0, 0, 0, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(satcfg_dev_get_nif_count(0, 0, 2, &n), 0);
    EXPECT_EQ(n, 2);
    uint32_t ifindex = 0;
    EXPECT_EQ(satcfg_port_map_dev_port_to_if_index(0, 2, SATCFG_PORT_NIF, 1, &ifindex), 0);
    EXPECT_EQ(ifindex, vt::satpath::nif_if(2, 1));
}

// Guards of the test platform: the forced configuration answers every failure test here relies
// on take precedence until cleared.  They check the test double, not the library.
using TestPlatformGuardCard = SatpathTest;

TEST_F(TestPlatformGuardCard, ForcedAnswersTakePrecedenceUntilCleared) {
    load_default();
    // After the kind of count come the device, the code to return and the value to write: asking
    // for the NIFs of device 1 returns 0 and writes 77. The next call makes the device count
    // return 5 while still writing 3.
    platform_satcfg_force_count(PLATFORM_SATCFG_NIF_COUNT, 1, 0, 77);
    platform_satcfg_force_count(PLATFORM_SATCFG_DEV_COUNT, -1, 5, 3);
    // Device 9 and port 200 lie beyond the 8 devices and 4 NIFs a loaded card may have, so they
    // can't be mistaken for the default card's answer, HIF 0 of device 1.
    platform_satcfg_force_map(0x1110, 0, 9, SATCFG_PORT_NIF, 200);
    platform_satcfg_force_adjacency(1, SATCFG_PORT_NIF, 0, 0, 6, 250);
    ASSERT_EQ(satcfg_card_insert(0, 1), 0);
    uint16_t n = 0;
    EXPECT_EQ(satcfg_dev_get_nif_count(0, 0, 1, &n), 0);
    EXPECT_EQ(n, 77);
    EXPECT_EQ(satcfg_dev_get_nif_count(0, 0, 0, &n), 0);
    EXPECT_EQ(n, 3);  // device 0 is not forced
    // Preset so that the 3 below is seen to be written by the failing call itself.
    n = 42;
    EXPECT_EQ(satcfg_card_get_dev_count(0, 0, &n), 5);
    EXPECT_EQ(n, 3);  // a failing answer leaves its value behind as well
    uint8_t dev = 0, port = 0, adj_dev = 0, adj_port = 0;
    int32_t type = 0;
    uint32_t unused = 0;
    EXPECT_EQ(satcfg_port_map_if_index_to_dev_port(0x1110, nullptr, &dev, &type, &port), 0);
    EXPECT_EQ(dev, 9);
    EXPECT_EQ(type, SATCFG_PORT_NIF);
    EXPECT_EQ(port, 200);
    EXPECT_EQ(satcfg_dev_port_get_adjacency(0, 1, SATCFG_PORT_NIF, 0, &adj_dev, &unused, &adj_port),
              0);
    EXPECT_EQ(adj_dev, 6);
    EXPECT_EQ(adj_port, 250);

    // Clearing brings back the default card's answers without loading it again: two devices, and
    // 0x1110 once more a HIF of device 1.
    platform_satcfg_clear_forced();
    EXPECT_EQ(satcfg_card_get_dev_count(0, 0, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(satcfg_port_map_if_index_to_dev_port(0x1110, nullptr, &dev, &type, &port), 0);
    EXPECT_EQ(dev, 1);
    EXPECT_EQ(type, SATCFG_PORT_HIF);
}

}  // namespace

// Writing a service section after the port-conflict check, the router rule,
// the reload, and the copies aside of the affected configuration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "terv_service_port.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;
// The requests below pick this folder with dirChoice 1, and the call joins it to the request's
// fileName to reach kFile.
const std::string kDir = "/usr/terv/etc/services.d";
const std::string kFile = kDir + "/terv_tftpsys.sc";
const std::string kRc = "/usr/terv/etc/rc.d/";
const std::string kRouter = "/usr/terv/sbin/tervroutertool";

// The migration's request and its TFTP section.
struct TftpRequest {
    // Both records start zeroed, so a field the constructor leaves out reads as an empty text, a
    // zero or a null list. The source ports stay null this way.
    TERV_SERVICE_CONF_SET req{};
    TERV_SERVICE_CONF_SECTION section{};
    // Owns the parsed list, while section.dstPorts only borrows it. A test may therefore null
    // section.dstPorts and the nodes are still freed with the request.
    tlibc::Slot<TERV_SERVICE_CONF_PORT, TERVServicePortListFree> ports;

    // Builds a request that passes the checks, so a test changes one field and knows that field
    // caused the result. The ports are parameters because they decide both the conflict check and
    // the router rule.
    explicit TftpRequest(const char *dst = "69/udp")
    {
        // Mode 1 writes without running a reload, mode 2 also restarts the services, and 3 is
        // refused.
        req.restartMode = 1;
        // Has two uses: it picks what a restart in mode 2 reloads, and it sets the last argument
        // of the router rule, "no" for 1 and "yes" for 2.
        req.restartTargets = 1;
        // Operation 1 writes the section, 2 leaves the file as it is, and 4 is out of range.
        req.operation = 1;
        // A bit set: 1 is the firewall folder, 2 the router rule and 4 the service file. So 4
        // touches the file alone, 6 adds the router and 5 adds the firewall folder.
        req.targetBits = 4;
        req.dirChoice = 1;
        strcpy(req.fileName, "terv_tftpsys.sc");
        // The request's name selects the section to replace and the record's name becomes the
        // header that is written. They are equal here; when they differ, the call renames the
        // section.
        strcpy(req.sectionName, "TFTP");
        strcpy(section.name, "TFTP");
        strcpy(section.title, "TFTP");
        strcpy(section.desc, "TFTP");
        strcpy(section.titleKeySection, "firewall");
        strcpy(section.titleKey, "firewall_service_opt_tftp");
        strcpy(section.descKeySection, "firewall");
        strcpy(section.descKey, "firewall_service_desc_tftp");
        section.portForward = 1;
        // A constructor cannot use the ASSERT macros, which return from the function, so a port
        // text that fails to parse is only recorded here and construction goes on.
        EXPECT_EQ(TERVServiceConfPortsGet(dst, TERV_SERVICE_PORT_DST, &ports.p), 0);
        section.dstPorts = ports.p;
    }
    int Set() const { return TERVServiceConfSectionSet(&req, &section); }
};

// Gives each test a router tool that records its calls instead of the real one. The tests that
// need init scripts place those themselves, because a missing script is one of the cases.
class ServiceSectionSet : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile("/etc/tervinfo.conf", "");
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "");
        txmtest::PlaceStandIn(kRouter);
        // Drops earlier calls, so that a check for an empty call list or an exact count sees only
        // what the test itself caused.
        txmtest::ClearStandInCalls();
    }
};

TEST_F(ServiceSectionSet, MigrationRequestWritesTheQuotedSectionThatReadsBack)
{
    TftpRequest tftp;
    ASSERT_EQ(tftp.Set(), 0);
    const std::string text = txmtest::ReadFile(kFile);
    // Each text ends in its newline, so a match proves that the closing quote ends the line. The
    // two key fields are joined by a colon into one value, "firewall" and
    // "firewall_service_opt_tftp" becoming "firewall:firewall_service_opt_tftp".
    for (const char *line : {"[TFTP]\n", "port_forward=\"yes\"\n", "title=\"TFTP\"\n",
                             "title_key=\"firewall:firewall_service_opt_tftp\"\n", "desc=\"TFTP\"\n",
                             "desc_key=\"firewall:firewall_service_desc_tftp\"\n", "dst.ports=\"69/udp\"\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    // The request has no source ports, and a null list must leave the key out rather than write an
    // empty value.
    EXPECT_EQ(text.find("src.ports"), std::string::npos);

    TERV_SERVICE_CONF_SECTION *read = nullptr;
    ASSERT_EQ(TERVServiceConfSectionGet(kFile.c_str(), "TFTP", &read), 0);
    // The reader splits the joined value at the colon again, so the part after it comes back
    // alone.
    EXPECT_STREQ(read->titleKey, "firewall_service_opt_tftp");
    EXPECT_EQ(read->portForward, 1);
    ASSERT_NE(read->dstPorts, nullptr);
    EXPECT_EQ(read->dstPorts->first, 69u);
    EXPECT_EQ(read->dstPorts->protocol, TERV_SERVICE_PROTO_UDP);
    TERVServiceSectionListFree(read);
    EXPECT_TRUE(txmtest::StandInCalls().empty());  // no router rule, no reload
}

// The pairs the section reader gives for the section.
std::map<std::string, std::string> SectionPairs(const std::string &file, const char *section)
{
    std::map<std::string, std::string> pairs;
    // The reader gets the address of the table pointer, so the loop below looks at hash.p afresh
    // and allows for null.
    tlibc::SzHash hash(TLIBCSzHashAlloc(1024));
    // Has to be EXPECT, as ASSERT cannot be used in a function that returns a value. On a failed
    // read the map just holds whatever the table holds.
    EXPECT_GE(TLIBCFileGetSection(file.c_str(), section, &hash.p), 0);
    for (int i = 0; hash.p != nullptr && i < hash.p->nBucket; ++i) {
        // A bucket with a null key is unused and has no value to copy.
        if (hash.p->buckets[i].key != nullptr) pairs[hash.p->buckets[i].key] = hash.p->buckets[i].value;
    }
    return pairs;
}

// The keys a set does not set keep their lines byte for byte (quotes,
// blanks at the ends, comment marks and all), and so read back as before.
TEST_F(ServiceSectionSet, WritingAgainReplacesTheSectionAndKeepsOtherKeys)
{
    // The keys this request writes itself, left out of the comparison below. desc_key is missing
    // from the set because the request is given no description key section.
    const std::set<std::string> set = {"port_forward", "desc", "title", "title_key", "dst.ports"};
    std::string text;
    // Each line is tried alone in a fresh file. They hold what a rewrite through parsed pairs
    // would lose: doubled quotes, blanks inside quotes, comment signs at the start and a quoted
    // key.
    for (const char *line : {"src.ports=\"1024/udp\"\n", "note=\"\"a b\"\"\n", "desc_key=\" fw:k\"\n", "extra=\" x \"\n",
                             "#c=1\n", ";c=1\n", "\"\"k\"\"=v\n"}) {
        SCOPED_TRACE(line);
        txmtest::WriteFile(kFile, std::string("[global]\nsupport_key=supporttftp\n[TFTP]\ntitle=\"old\"\n") + line);
        // Taken through the reader before the write, so the test compares what the reader made of
        // the line then and now, whatever its quoting rules are.
        const std::map<std::string, std::string> before = SectionPairs(kFile, "TFTP");
        TftpRequest tftp;
        tftp.section.descKeySection[0] = '\0';  // no desc key of its own
        ASSERT_EQ(tftp.Set(), 0);
        // The second call meets the section written by the first. A writer that appended instead
        // of replacing would leave two headers here.
        ASSERT_EQ(tftp.Set(), 0);
        text = txmtest::ReadFile(kFile);
        // The first and last match are the same position only when the header occurs no more than
        // once.
        EXPECT_EQ(text.find("[TFTP]"), text.rfind("[TFTP]")) << text;
        // The newline in front ties the match to the start of a line, so a line that had gained a
        // prefix would not pass.
        EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << text;  // the line as it stood
        EXPECT_NE(text.find("title=\"TFTP\"\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("old"), std::string::npos) << text;
        EXPECT_NE(text.find("support_key=supporttftp\n"), std::string::npos) << text;
        // Not const, because the lookup below uses operator[], which adds a missing key with an
        // empty value. A lost key thus shows up as a mismatch with its old value.
        std::map<std::string, std::string> after = SectionPairs(kFile, "TFTP");
        for (const auto &[key, value] : before) {
            if (set.count(key) == 0) {
                EXPECT_EQ(after[key], value) << key;
            }
        }
    }
    // The service reader gives the kept description key as it stood.
    txmtest::WriteFile(kFile, "[TFTP]\ntitle=\"old\"\ndesc_key=\" fw:k\"\n");
    TftpRequest tftp;
    tftp.section.descKeySection[0] = '\0';
    ASSERT_EQ(tftp.Set(), 0);
    tlibc::Slot<TERV_SERVICE_CONF_SECTION, TERVServiceSectionListFree> back;
    ASSERT_EQ(TERVServiceConfSectionGet(kFile.c_str(), "TFTP", &back.p), 0);
    // The blank before "fw" survives both the rewrite and the split at the colon, since
    // description keys are not trimmed.
    EXPECT_STREQ(back.p->descKeySection, " fw");

    // Uses the text left by the last round of the loop, a file that already holds a complete
    // section. The changed title below would show if operation 2 wrote anything.
    txmtest::WriteFile(kFile, text);
    TftpRequest other;  // operation 2 leaves the section as it is
    other.req.operation = 2;
    strcpy(other.section.title, "changed");
    ASSERT_EQ(other.Set(), 0);
    EXPECT_EQ(txmtest::ReadFile(kFile), text);
}

TEST_F(ServiceSectionSet, PortsOfAnotherServiceFailWithoutTouchingTheFile)
{
    // Parsing "22/tcp" succeeds. The refusal comes from the conflict check inside Set, which has
    // to run before the file is created.
    TftpRequest ssh("22/tcp");
    EXPECT_EQ(ssh.Set(), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kFile));
    EXPECT_TRUE(txmtest::SyslogContains("Port conflict with existing ports! (port: 22/tcp)"));

    // Repeats the refusal over an existing file, where an early write would show as a changed byte
    // instead of a new file.
    txmtest::WriteFile(kFile, "[TFTP]\ndst.ports=\"69/udp\"\n");
    EXPECT_EQ(ssh.Set(), -1);
    EXPECT_EQ(txmtest::ReadFile(kFile), "[TFTP]\ndst.ports=\"69/udp\"\n");
}

TEST_F(ServiceSectionSet, RouterRuleTakesEachValueAsItsOwnArgument)
{
    txmtest::AnswerStandIn(kRouter, {"--set"}, {{.out = "OK\n"}});
    TftpRequest tftp;
    // 6 is 4 for the service file plus 2 for the router rule.
    tftp.req.targetBits = 6;
    ASSERT_EQ(tftp.Set(), 0);
    auto calls = txmtest::StandInCalls(kRouter);
    ASSERT_EQ(calls.size(), 1u);
    // The arguments are the section name, ports, protocols and a yes or no word. The brackets
    // around Args keep the macro from splitting the list at its commas.
    EXPECT_EQ(calls[0].args, (Args{"--set", "TFTP", "69", "udp", "no"}));

    txmtest::ClearStandInCalls();
    // Parsing puts each port at the head of the list, so 2000 comes out before 1000:1010. The
    // router form also writes a range with a dash, which gives "2000,1000-1010".
    TftpRequest range("1000:1010,2000/tcp,udp");
    range.req.targetBits = 6;
    // This alone turns the last argument into "yes": section.portForward is 1 in both requests,
    // yet the first one sent "no".
    range.req.restartTargets = 2;
    ASSERT_EQ(range.Set(), 0);
    calls = txmtest::StandInCalls(kRouter);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (Args{"--set", "TFTP", "2000,1000-1010", "tcp,udp", "yes"}));
}

TEST_F(ServiceSectionSet, RouterRefusalRemovesOnlyAFileThisCallCreated)
{
    // Any answer other than the expected one has to fail the call, and the tool's exit status is
    // left at its default here.
    txmtest::AnswerStandIn(kRouter, {"--set"}, {{.out = "Exceed max router rule\n"}});
    TftpRequest tftp;
    tftp.req.targetBits = 6;
    EXPECT_EQ(tftp.Set(), -1);
    // The section is written before the router is asked, so undoing a refusal means removing the
    // file that this call made.
    EXPECT_FALSE(tlibc::ExistsNoFollow(kFile));

    txmtest::WriteFile(kFile, "[global]\nversion=1\n");
    EXPECT_EQ(tftp.Set(), -1);
    // A file that was there before is kept, and the new section stays in it although the call
    // returned -1. A caller that needs the old text back must take a copy first.
    EXPECT_NE(txmtest::ReadFile(kFile).find("[TFTP]"), std::string::npos);

    txmtest::AnswerStandIn(kRouter, {"--set"}, {{.out = ""}});  // no answer line
    // Without this the file from the step above would count as existing and would be kept.
    txmtest::RemoveAll(kFile);
    EXPECT_EQ(tftp.Set(), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kFile));
}

TEST_F(ServiceSectionSet, RequestsOutOfRangeAndFileNamesWithASlashAreRefused)
{
    struct Case {
        const char *what;
        // The lambdas below capture nothing, so they convert to plain function pointers.
        void (*spoil)(TftpRequest &);
    } cases[] = {
        {"file name ../x", [](TftpRequest &t) { strcpy(t.req.fileName, "../x"); }},
        {"file name a/b", [](TftpRequest &t) { strcpy(t.req.fileName, "a/b"); }},
        {"empty file name", [](TftpRequest &t) { t.req.fileName[0] = '\0'; }},
        {"restart mode 3", [](TftpRequest &t) { t.req.restartMode = 3; }},
        {"operation 4", [](TftpRequest &t) { t.req.operation = 4; }},
        {"target bits 32", [](TftpRequest &t) { t.req.targetBits = 32; }},
        {"directory 0", [](TftpRequest &t) { t.req.dirChoice = 0; }},
        {"no title", [](TftpRequest &t) { t.section.title[0] = '\0'; }},
        {"no ports", [](TftpRequest &t) { t.section.dstPorts = nullptr; }},
        {"section name -x, an option to the router tool", [](TftpRequest &t) { strcpy(t.req.sectionName, "-x"); }},
    };
    for (const Case &c : cases) {
        TftpRequest tftp;
        c.spoil(tftp);
        EXPECT_EQ(tftp.Set(), -1) << c.what;
        // The code tells a refused request from other failures that also return -1, such as a port
        // conflict.
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER) << c.what;
    }
    // Joined to the folder, "../x" would name /usr/terv/etc/services.d/../x, which is this path
    // one level up.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/usr/terv/etc/x"));
    EXPECT_FALSE(tlibc::ExistsNoFollow(kFile));
    EXPECT_TRUE(txmtest::StandInCalls().empty());
}

// Section names and text keys are written so that the file's reader lists
// the same service with the same keys, or are refused before the file is
// touched: no name the reader skips, no [global], no second section of a
// name, no key section that would read back split elsewhere, and no title
// key part with a blank at an end (it reads back trimmed; the description
// key does not).
TEST_F(ServiceSectionSet, NamesAndTextKeysReadBackAsWrittenOrAreRefused)
{
    using namespace std::string_literals;
    // A file with a neighbouring section on 7000/tcp, which does not clash with the 69/udp of the
    // request. It supplies the name that a record must not take over.
    const std::string other = "[global]\nsupport_key=supporttftp\n[OTHER]\ntitle=\"o\"\ndesc=\"o\"\n"
                              "dst.ports=\"7000/tcp\"\n";
    struct Case {
        const char *what;
        std::string before;  // the file, "" for none
        // request is the section to replace and record the header to write; a case with two
        // different names is a rename.
        std::string request, record, titleSection, titleKey, descSection;
        bool written;
    } cases[] = {
        {"plain", "", "TFTP", "TFTP", "firewall", "opt", "firewall", true},
        {"dotted and dashed", other, "tftp-2.x_y", "tftp-2.x_y", "fire.wall", "opt", "fire.wall", true},
        {"a key holding a colon", "", "TFTP", "TFTP", "firewall", "opt:x", "firewall", true},
        {"an existing empty section", "[global]\n[TFTP]\n[OTHER]\ntitle=\"o\"\ndesc=\"o\"\ndst.ports=\"7000/tcp\"\n",
         "TFTP", "TFTP", "firewall", "opt", "firewall", true},
        {"renamed to a free name", other + "[OLD]\ntitle=\"t\"\n", "OLD", "TFTP", "firewall", "opt", "firewall", true},
        {"bracket", "", "a]b", "a]b", "firewall", "opt", "firewall", false},
        {"equals sign", "", "x=y", "x=y", "firewall", "opt", "firewall", false},
        {"blank", "", "a b", "a b", "firewall", "opt", "firewall", false},
        {"tab", "", "a\tb", "a\tb", "firewall", "opt", "firewall", false},
        {"comment sign", "", "#c", "#c", "firewall", "opt", "firewall", false},
        {"global", other, "global", "global", "firewall", "opt", "firewall", false},
        {"GLOBAL", other, "GLOBAL", "GLOBAL", "firewall", "opt", "firewall", false},
        {"record named badly", "", "TFTP", "a]b", "firewall", "opt", "firewall", false},
        {"record named after another section", other, "TFTP", "OTHER", "firewall", "opt", "firewall", false},
        {"key section with a colon", "", "TFTP", "TFTP", "fw:x", "opt", "fw:x", false},
        {"key section after a colon", "", "TFTP", "TFTP", ":fw", "opt", ":fw", false},
        {"renamed over a header of the old name holding a NUL", other + "[OLD]\ntitle=\"t\"\n[OLD\0]\nk=2\n"s, "OLD",
         "TFTP", "firewall", "opt", "firewall", true},
        {"title key section with blanks", "", "TFTP", "TFTP", " fw ", "opt", "firewall", false},
        {"title key with a blank", "", "TFTP", "TFTP", "firewall", "opt ", "firewall", false},
        {"desc key section with blanks", "", "TFTP", "TFTP", "firewall", "opt", " fw ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the folder. The written cases that have no earlier file
        // therefore also need the call to create it.
        txmtest::RemoveAll(kDir);
        // The case with a NUL in its header uses an s literal, whose length counts the NUL, so the
        // text is not cut short there.
        if (!c.before.empty()) txmtest::WriteFile(kFile, c.before);
        TftpRequest tftp;
        snprintf(tftp.req.sectionName, sizeof tftp.req.sectionName, "%s", c.request.c_str());
        snprintf(tftp.section.name, sizeof tftp.section.name, "%s", c.record.c_str());
        snprintf(tftp.section.titleKeySection, sizeof tftp.section.titleKeySection, "%s", c.titleSection.c_str());
        snprintf(tftp.section.titleKey, sizeof tftp.section.titleKey, "%s", c.titleKey.c_str());
        snprintf(tftp.section.descKeySection, sizeof tftp.section.descKeySection, "%s", c.descSection.c_str());
        if (!c.written) {
            EXPECT_EQ(tftp.Set(), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            // A missing file reads as "", which matches a case that had none; otherwise the old
            // text must be unchanged.
            EXPECT_EQ(txmtest::ReadFileOr(kFile, ""), c.before);
            continue;
        }
        ASSERT_EQ(tftp.Set(), 0);
        const std::string text = txmtest::ReadFile(kFile);
        // Checks the header under the record's name, since a rename must not leave a second
        // section of that name.
        EXPECT_EQ(text.find("[" + c.record + "]"), text.rfind("[" + c.record + "]")) << text;
        tlibc::Slot<TERV_SERVICE_CONF, TERVServiceConfFree> conf;
        ASSERT_EQ(TERVServiceConfGet(kFile.c_str(), &conf.p), 0) << text;
        // Points into the list that conf owns, so it is good only until the end of this round.
        const TERV_SERVICE_CONF_SECTION *found = nullptr;
        for (const TERV_SERVICE_CONF_SECTION *sec = conf.p->sections; sec != nullptr; sec = sec->next) {
            if (c.record == sec->name) found = sec;
        }
        ASSERT_NE(found, nullptr) << text;
        EXPECT_STREQ(found->title, "TFTP");
        EXPECT_EQ(found->titleKeySection, c.titleSection);
        EXPECT_EQ(found->titleKey, c.titleKey);
        EXPECT_EQ(found->descKeySection, c.descSection);
        EXPECT_EQ(found->dstPorts->first, 69u);
        // A renamed section is no longer listed under its old name.
        tlibc::SzList names(TLIBCSzListAlloc(1024));
        ASSERT_GE(TLIBCFileEnumSection(kFile.c_str(), &names.p), 0);
        // When the names are equal the section must be listed, and when they differ the old name
        // must be gone. For the rename from OLD to TFTP both sides are false.
        EXPECT_EQ(TLIBCSzListFind(names.p, c.request.c_str()) >= 0, c.request == c.record) << text;
    }
}

// A text field of the record that fills its whole size has no end: its
// bytes would be written together with the next field's. It is refused
// before anything is touched; one a byte shorter reads back whole.
TEST_F(ServiceSectionSet, TextFieldsThatFillTheirSizeAreRefused)
{
    // Describes a field by its place in the record, so one loop can fill and read back fields of
    // different sizes.
    struct Field {
        const char *what;
        size_t offset;
        size_t size;
    };
// The # operator turns the field name into the text for the trace, and sizeof on a member needs no
// object.
#define FIELD(f) {#f, offsetof(TERV_SERVICE_CONF_SECTION, f), sizeof(TERV_SERVICE_CONF_SECTION::f)}
    const Field fields[] = {FIELD(name),           FIELD(titleKeySection), FIELD(titleKey), FIELD(title),
                            FIELD(descKeySection), FIELD(descKey),         FIELD(desc)};
#undef FIELD
    for (const Field &f : fields) {
        // Tests both sides of the limit: size - 1 characters leave one byte for the NUL, size
        // characters leave none.
        for (const size_t length : {f.size - 1, f.size}) {
            SCOPED_TRACE(std::string(f.what) + " of " + std::to_string(length));
            txmtest::RemoveAll(kDir);
            txmtest::ClearStandInCalls();
            TftpRequest tftp;
            char *field = reinterpret_cast<char *>(&tftp.section) + f.offset;
            // Fills the field to its last byte first, so the longer case has no NUL at all. The
            // shorter one then gets it at index size - 1.
            memset(field, 'a', f.size);
            if (length < f.size) field[length] = '\0';
            if (length == f.size) {
                // Clears the code left by an earlier round, so the check below can only see one
                // set by this call.
                TLIBCErrSetCode(0);
                EXPECT_EQ(tftp.Set(), -1);
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
                EXPECT_FALSE(tlibc::ExistsNoFollow(kFile));
                EXPECT_TRUE(txmtest::StandInCalls().empty());
                continue;
            }
            ASSERT_EQ(tftp.Set(), 0);
            tlibc::Slot<TERV_SERVICE_CONF_SECTION, TERVServiceSectionListFree> back;
            // Looks up the record's name, which in the round for that field is the long text and
            // not "TFTP".
            ASSERT_EQ(TERVServiceConfSectionGet(kFile.c_str(), tftp.section.name, &back.p), 0)
                << txmtest::ReadFile(kFile);
            const char *read = reinterpret_cast<const char *>(back.p) + f.offset;
            // strnlen stops at the field's size, so a missing NUL could not make the comparison
            // read into the next field.
            EXPECT_EQ(std::string(read, strnlen(read, f.size)), std::string(length, 'a'));
        }
    }
}

TEST_F(ServiceSectionSet, RestartReloadsTheFirewallThenTheRelayAndAFailureIsOnlyLogged)
{
    txmtest::PlaceStandIn(kRc + "S13tervrelayd.sh");
    TftpRequest tftp;
    tftp.req.restartMode = 2;
    // The firewall script comes first and is missing, so the relay script, though present, is not
    // run. The section is already written, and the call still succeeds.
    EXPECT_EQ(tftp.Set(), 0);  // no firewall script
    EXPECT_TRUE(txmtest::SyslogContains("Restart service fail"));
    EXPECT_TRUE(txmtest::StandInCalls().empty());

    txmtest::PlaceStandIn(kRc + "S01iptables.sh");
    ASSERT_EQ(tftp.Set(), 0);
    auto calls = txmtest::StandInCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, kRc + "S01iptables.sh");
    EXPECT_EQ(calls[0].args, (Args{"force-reload", "0", "/etc/firewall"}));
    EXPECT_EQ(calls[1].path, kRc + "S13tervrelayd.sh");
    EXPECT_EQ(calls[1].args, Args{"hup"});

    txmtest::ClearStandInCalls();
    txmtest::AnswerStandIn(kRouter, {"--hup"}, {{.status = 1}});
    // Target 2 reloads the router tool alone. Called directly, the restart returns its failure;
    // Set would log it and return 0.
    EXPECT_EQ(TERVServiceConfServRestart(2), -1);
    calls = txmtest::StandInCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, Args{"--hup"});
    // No target at all is an error, unlike 4 below.
    EXPECT_EQ(TERVServiceConfServRestart(0), -1);
    EXPECT_EQ(TERVServiceConfServRestart(4), 0);  // nothing to reload
}

TEST(ServiceConfCopies, BackupAndRestoreGiveTheFoldersBack)
{
    txmtest::WriteFile(kFile, "[TFTP]\ndst.ports=\"69/udp\"\n");
    txmtest::WriteFile(kDir + "/other.sc", "[X]\n");
    txmtest::WriteFile("/etc/firewall/eth0.conf", "[ADAPTER]\npolicy=1\n");
    const auto before = txmtest::SnapshotTree({kDir, "/etc/firewall"});
    TERV_SERVICE_CONF_SET req{};
    // 5 is 4 for the service folder plus 1 for the firewall folder.
    req.targetBits = 5;
    req.dirChoice = 1;
    ASSERT_EQ(TERVServiceConfTmpBackup(&req), 0);
    // The copy sits beside the folder under the process number: process 1234 would use
    // services.d.tmp.1234. Backup and restore must therefore run in the same process.
    const std::string copy = kDir + ".tmp." + std::to_string(getpid());
    EXPECT_EQ(txmtest::ReadFile(copy + "/terv_tftpsys.sc"), "[TFTP]\ndst.ports=\"69/udp\"\n");

    txmtest::RemoveAll(kFile);
    // With the removed file and the emptied one, this covers three kinds of change. A restore that
    // only copied files back over the folder would leave new.sc behind.
    txmtest::WriteFile(kDir + "/new.sc", "[Y]\n");
    txmtest::WriteFile("/etc/firewall/eth0.conf", "");
    ASSERT_EQ(TERVServiceConfTmpRestore(&req), 0);
    EXPECT_EQ(txmtest::SnapshotTree({kDir, "/etc/firewall"}), before);
    // A restore uses up the copy, so a second one needs a new backup.
    EXPECT_FALSE(tlibc::ExistsNoFollow(copy));

    ASSERT_EQ(TERVServiceConfTmpBackup(&req), 0);
    ASSERT_EQ(TERVServiceConfTmpRemove(&req), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(copy));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/firewall.tmp." + std::to_string(getpid())));
    EXPECT_EQ(TERVServiceConfTmpRemove(&req), 0);  // nothing left to remove
    // Removing a missing copy is harmless, but restoring without one has nothing to put back and
    // must fail.
    EXPECT_EQ(TERVServiceConfTmpRestore(&req), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_EXIST);
}

TEST(ServiceConfCopies, MissingRulesFileOrBadRequestFails)
{
    txmtest::WriteFile("/etc/firewall/eth0.conf", "");
    TERV_SERVICE_CONF_SET req{};
    // 3 is 1 for the firewall folder plus 2 for the router rules.
    req.targetBits = 3;  // the firewall copy is made, then the rules file is missing
    EXPECT_EQ(TERVServiceConfTmpBackup(&req), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_EXIST);
    // The step that had succeeded is undone, so a failed backup leaves no half set of copies.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/firewall.tmp." + std::to_string(getpid())));

    // The pairs are bits above the range, a bad folder choice while bit 4 needs one, and no bits
    // at all. std::pair is spelled out so that the list has one element type.
    for (auto [bits, dir] : {std::pair{16, 1}, std::pair{4, 3}, std::pair{0, 1}}) {
        req.targetBits = bits;
        req.dirChoice = dir;
        EXPECT_EQ(TERVServiceConfTmpBackup(&req), -1) << bits << " " << dir;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVServiceConfTmpRemove(nullptr), -1);
}

}  // namespace

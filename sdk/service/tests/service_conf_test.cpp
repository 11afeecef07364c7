// Service definition files: port values, the file and section readers, the
// folder walk, composing records and writing a port list back as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "terv_service_conf.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// In the folder walk, mask 3 reads both folders and TERV_SERVICE_CONF_DIR_PACKAGE only the second.
const std::string kSys = TERV_SERVICE_CONF_SYSTEM_DIR;
const std::string kPkg = TERV_SERVICE_CONF_PACKAGE_DIR;

// A port node as "kind:protocol:first" or "kind:protocol:first-last".
std::string Describe(const TERV_SERVICE_CONF_PORT *p)
{
    // Kind is 0 for source and 1 for destination, and protocol holds the bits 1 for tcp and 2 for
    // udp. So "1:2:69" is destination port 69 over udp, and 3 means both protocols.
    std::string s = std::to_string(p->kind) + ":" + std::to_string(p->protocol) + ":" + std::to_string(p->first);
    // last carries no meaning for a single port, so it is left out of the text.
    if (p->isRange != 0) s += "-" + std::to_string(p->last);
    return s;
}

std::vector<std::string> Nodes(const TERV_SERVICE_CONF_PORT *list)
{
    // Keeps the list's own order, because the order is part of what the tests check.
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.push_back(Describe(list));
    return out;
}

std::vector<std::string> SectionNames(const TERV_SERVICE_CONF_SECTION *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.push_back(list->name);
    return out;
}

TEST(ServiceConfPorts, ValuesParseIntoNodesInReverseOrder)
{
    // One port text and the nodes it must give, in list order.
    struct Case {
        const char *text;
        std::vector<std::string> nodes;  // empty: refused
    };
    // Each item goes to the head of the list, so "21,1000:1010" gives the range first. Blanks,
    // letter case and empty items between ports are forgiven, while an empty item among the
    // protocols, as in "80/tcp,", is refused. No protocol means both, hence the 3 for "80/".
    const Case cases[] = {
        {"69/udp", {"1:2:69"}},
        {"21,1000:1010", {"1:3:1000-1010", "1:3:21"}},
        {" 137, 138 ,,139 / TCP ", {"1:1:139", "1:1:138", "1:1:137"}},
        {"1000:1010,2000/tcp,udp", {"1:3:2000", "1:3:1000-1010"}},
        {"80/", {"1:3:80"}},
        {"0", {"1:3:0"}},
        {"65535/udp", {"1:2:65535"}},
        {"1010:1000/tcp", {"1:1:1010-1000"}},  // the reader does not order a range
        {"65536", {}},
        {"80a/tcp", {}},
        {"80:/tcp", {}},
        {"-1", {}},
        {"80/icmp", {}},
        {"80/tcp,", {}},
        {"/tcp", {}},
        {",,/tcp", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Has to be null, since the parser refuses a list that already holds nodes.
        TERV_SERVICE_CONF_PORT *list = nullptr;
        int rc = TERVServiceConfPortsGet(c.text, TERV_SERVICE_PORT_DST, &list);
        if (c.nodes.empty()) {
            EXPECT_EQ(rc, -1);
            // A text that fails late, such as "80/icmp" with its good port, must still leave no
            // nodes behind.
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(Nodes(list), c.nodes);
        }
        // Also runs after a refusal, when the list is null.
        TERVServicePortListFree(list);
    }

    // The list must be empty on entry and the kind a known one.
    TERV_SERVICE_CONF_PORT *list = nullptr;
    ASSERT_EQ(TERVServiceConfPortsGet("22", TERV_SERVICE_PORT_SRC, &list), 0);
    EXPECT_EQ(Nodes(list), std::vector<std::string>{"0:3:22"});
    EXPECT_EQ(TERVServiceConfPortsGet("23", TERV_SERVICE_PORT_SRC, &list), -1);
    // The refused second call leaves the nodes of the first in place, so the caller still owns
    // them and frees them once.
    EXPECT_EQ(Nodes(list), std::vector<std::string>{"0:3:22"});
    TERVServicePortListFree(list);
    list = nullptr;
    // The kinds are 0 and 1, so 2 is the first unknown one.
    EXPECT_EQ(TERVServiceConfPortsGet("23", 2, &list), -1);
}

TEST(ServiceConfPorts, ProtocolListsAndSinglePortChecks)
{
    struct Case {
        const char *text;
        int bits;
        const char *after;  // the text as the call leaves it
    };
    // The call trims the ends and lowers the case but keeps inner blanks: "Udp, tcp" becomes "udp,
    // tcp" with bits 2 + 1 = 3. An empty text means both protocols, an empty item between commas
    // does not. The text is changed even when the result is -1.
    const Case cases[] = {
        {" TCP ", 1, "tcp"}, {"udp", 2, "udp"}, {"Udp, tcp", 3, "udp, tcp"}, {"", 3, ""},
        {"  ", 3, ""},       {"sctp", -1, "sctp"}, {"tcp,,udp", -1, "tcp,,udp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The call edits its argument in place, and a string literal must not be written to.
        char text[32];
        snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(TERVServiceConfProtocolGet(text), c.bits);
        EXPECT_STREQ(text, c.after);
    }
    // A null text counts like an empty one, both protocols.
    EXPECT_EQ(TERVServiceConfProtocolGet(nullptr), 3);

    // Leading zeros pass, and the value is what counts.
    for (const char *good : {"0", "80", "65535", "00080"}) EXPECT_EQ(TERVServiceConfPortIsValid(good), 1) << good;
    // Twenty nines do not fit in 64 bits, so a check that converted first without watching for
    // overflow could let them through. Signs, hex and inner blanks are refused because only digits
    // may appear.
    for (const char *bad : {"", "65536", "99999999999999999999", "8 0", "+80", "0x50"}) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVServiceConfPortIsValid(bad), 0) << bad;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER) << bad;
    }
}

TEST(ServiceConfPorts, ListsWriteBackAsPortAndProtocolText)
{
    char ports[64], proto[16];
    TERV_SERVICE_CONF_PORT *list = nullptr;
    // Parsing accepts the downward range and puts 69 at the head, so the list is 69, then 1010 to
    // 1000.
    ASSERT_EQ(TERVServiceConfPortsGet("1010:1000,69/udp", TERV_SERVICE_PORT_DST, &list), 0);
    ASSERT_EQ(TERVServiceConfPortsToStr(list, ports, sizeof ports, proto, sizeof proto), 0);
    // The text follows the list from its head and puts the lower end of a range first, so it
    // differs from the input in both respects.
    EXPECT_STREQ(ports, "69,1000:1010");
    EXPECT_STREQ(proto, "udp");

    // Exactly the room for the text is not enough: its NUL needs one more.
    EXPECT_EQ(TERVServiceConfPortsToStr(list, ports, 12, proto, sizeof proto), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUTPUT_TOO_SMALL);
    // The ports fit now, so the error comes from the protocol buffer: "udp" needs 4 bytes.
    EXPECT_EQ(TERVServiceConfPortsToStr(list, ports, 13, proto, 3), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(TERVServiceConfPortsToStr(list, ports, 13, proto, 4), 0);

    // Every node must carry the protocol bits of the first.
    list->protocol = 1;
    list->next->protocol = 3;
    EXPECT_EQ(TERVServiceConfPortsToStr(list, ports, sizeof ports, proto, sizeof proto), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    list->next->protocol = 1;
    ASSERT_EQ(TERVServiceConfPortsToStr(list, ports, sizeof ports, proto, sizeof proto), 0);
    EXPECT_STREQ(proto, "tcp");
    list->protocol = list->next->protocol = 3;
    ASSERT_EQ(TERVServiceConfPortsToStr(list, ports, sizeof ports, proto, sizeof proto), 0);
    EXPECT_STREQ(proto, "tcp,udp");
    // The nodes agree with each other, but 4 is the bit of no known protocol, so there is no name
    // to write.
    list->protocol = list->next->protocol = 4;
    EXPECT_EQ(TERVServiceConfPortsToStr(list, ports, sizeof ports, proto, sizeof proto), -1);
    TERVServicePortListFree(list);

    // The protocol table.
    EXPECT_EQ(TERVServiceConfProtocolCount(), 2);
    int bit = 0;
    char name[4];
    // The table is read by index, not by bit: index 0 is tcp with bit 1, and index 1 is udp with
    // bit 2.
    ASSERT_EQ(TERVServiceConfProtocolBitGet(1, &bit), 0);
    EXPECT_EQ(bit, 2);
    ASSERT_EQ(TERVServiceConfProtocolNameGet(0, name, sizeof name), 0);
    EXPECT_STREQ(name, "tcp");
    // Three bytes hold the letters of "udp" but not its NUL.
    EXPECT_EQ(TERVServiceConfProtocolNameGet(1, name, 3), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUTPUT_TOO_SMALL);
    // Valid indexes run from 0 to count - 1, so 2 is one past the end, and the next check tries
    // one below the start.
    EXPECT_EQ(TERVServiceConfProtocolBitGet(2, &bit), -1);
    EXPECT_EQ(TERVServiceConfProtocolNameGet(-1, name, sizeof name), -1);
}

TEST(ServiceConfFile, ReadsGlobalAndGoodSectionsAndSkipsBadOnes)
{
    const std::string path = kSys + "/terv_tftpsys.sc";
    // Two good sections among eight bad ones. The bad ones each break one rule: a blank or slash
    // in the name, a missing title, description or destination, or a port value that does not
    // parse. [global] stands in the middle to show that its place does not matter.
    txmtest::WriteFile(path,
                       "[TFTP]\n"
                       "title=\"TFTP\"\n"
                       "title_key=::firewall: firewall_service_opt_tftp \n"
                       "desc=TFTP server\n"
                       "desc_key=\"firewall: desc \"\n"
                       "port_forward=\"YES \"\n"
                       "src.ports=1024:65535/udp\n"
                       "dst.ports=69/udp\n"
                       "[global]\n"
                       "version=2\n"
                       "support_key=supporttftp\n"
                       "run_key=runtftp\n"
                       "[Ab_1-x.y]\n"
                       "title=t\ndesc=d\ntitle_key=nocolon\ndesc_key=:\n"
                       "port_forward=yes                                   x\n"
                       "dst.ports=21,1000:1010\n"
                       "[no title]\ntitle=t\ndesc=d\ndst.ports=1\n"
                       "[a/b]\ntitle=t\ndesc=d\ndst.ports=1\n"
                       "[untitled]\ndesc=d\ndst.ports=1\n"
                       "[nodesc]\ntitle=t\ndst.ports=1\n"
                       "[nodst]\ntitle=t\ndesc=d\nsrc.ports=1\n"
                       "[badsrc]\ntitle=t\ndesc=d\nsrc.ports=x\ndst.ports=1\n"
                       "[baddst]\ntitle=t\ndesc=d\ndst.ports=1/gre\n");
    TERV_SERVICE_CONF *list = nullptr;
    ASSERT_EQ(TERVServiceConfGet(path.c_str(), &list), 0);
    ASSERT_NE(list, nullptr);
    // One file gives one record, however many sections it holds.
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(list->version, 2);
    EXPECT_STREQ(list->supportKey, "supporttftp");
    EXPECT_STREQ(list->runKey, "runtftp");
    // Sections are added at the head, so the later one comes first. A bad source value drops its
    // section although the key itself may be missing, as it is in Ab_1-x.y.
    ASSERT_EQ(SectionNames(list->sections), (std::vector<std::string>{"Ab_1-x.y", "TFTP"}));

    const TERV_SERVICE_CONF_SECTION *plain = list->sections;
    EXPECT_STREQ(plain->titleKeySection, "");  // "nocolon" names no section
    EXPECT_STREQ(plain->descKeySection, "");
    EXPECT_EQ(plain->portForward, 0);          // longer than 31 characters
    EXPECT_EQ(plain->srcPorts, nullptr);
    EXPECT_EQ(Nodes(plain->dstPorts), (std::vector<std::string>{"1:3:1000-1010", "1:3:21"}));

    const TERV_SERVICE_CONF_SECTION *tftp = plain->next;
    EXPECT_STREQ(tftp->title, "TFTP");
    // The title key "::firewall: firewall_service_opt_tftp " loses its leading colons, is split at
    // the next one, and both parts are trimmed.
    EXPECT_STREQ(tftp->titleKeySection, "firewall");
    EXPECT_STREQ(tftp->titleKey, "firewall_service_opt_tftp");
    EXPECT_STREQ(tftp->desc, "TFTP server");
    EXPECT_STREQ(tftp->descKeySection, "firewall");
    EXPECT_STREQ(tftp->descKey, " desc ");  // taken as it stands
    // "YES " counts as yes, so letter case and a blank at the end do not matter.
    EXPECT_EQ(tftp->portForward, 1);
    EXPECT_EQ(Nodes(tftp->srcPorts), std::vector<std::string>{"0:2:1024-65535"});
    EXPECT_EQ(Nodes(tftp->dstPorts), std::vector<std::string>{"1:2:69"});
    TERVServiceConfFree(list);
}

TEST(ServiceConfFile, RefusesFilesWithoutAGoodServiceSection)
{
    // Files that can be read but offer no usable section.
    struct Case {
        const char *name;
        const char *text;
    };
    const Case cases[] = {
        {"only global", "[global]\nversion=1\n"},
        {"no section", "title=t\n"},
        {"only bad sections", "[global]\n[bad one]\ntitle=t\ndesc=d\ndst.ports=1\n[x]\ntitle=t\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile("/tmp/def.sc", c.text);
        TERV_SERVICE_CONF *list = nullptr;
        EXPECT_EQ(TERVServiceConfGet("/tmp/def.sc", &list), -1);
        // A refusal leaves the list null, so there is nothing to free.
        EXPECT_EQ(list, nullptr);
    }
    TERV_SERVICE_CONF *list = nullptr;
    EXPECT_EQ(TERVServiceConfGet("/tmp/missing.sc", &list), -1);
    EXPECT_EQ(TERVServiceConfGet(nullptr, &list), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // Without "[global]" the defaults hold.
    txmtest::WriteFile("/tmp/def.sc", "[svc]\ntitle=t\ndesc=d\ndst.ports=1\n");
    // The list is still null after the failed calls above, so it can be used again here.
    ASSERT_EQ(TERVServiceConfGet("/tmp/def.sc", &list), 0);
    EXPECT_EQ(list->version, 1);
    EXPECT_STREQ(list->supportKey, "");
    TERVServiceConfFree(list);
}

TEST(ServiceConfFile, EnumReadsTheSelectedFoldersInNameOrder)
{
    const std::string section = "title=t\ndesc=d\ndst.ports=1\n";
    // Written before a.sc, so the expected order cannot come from the order of creation.
    txmtest::WriteFile(kSys + "/b.sc", "[sys_b]\n" + section);
    txmtest::WriteFile(kSys + "/a.sc", "[sys_a]\n" + section);
    // This file and the folder below must be passed over without ending the walk or adding to the
    // count.
    txmtest::WriteFile(kSys + "/broken.sc", "[global]\n");
    txmtest::MakeDirs(kSys + "/folder");
    txmtest::WriteFile(kPkg + "/pkg.sc", "[pkg]\n" + section);

    auto firstSections = [](const TERV_SERVICE_CONF *list) {
        std::vector<std::string> out;
        // Reads the first section without a null check, which holds because a file with no good
        // section gives no record.
        for (; list != nullptr; list = list->next) out.push_back(list->sections->name);
        return out;
    };
    TERV_SERVICE_CONF *list = nullptr;
    // The result is the number of records added: a.sc, b.sc and pkg.sc.
    ASSERT_EQ(TERVServiceConfEnum(&list, 3), 3);
    // Files are read by name, the system folder first, and each record goes to the head. Reading
    // a, b, pkg therefore lists pkg, b, a.
    EXPECT_EQ(firstSections(list), (std::vector<std::string>{"pkg", "sys_b", "sys_a"}));
    TERVServiceConfFree(list);

    list = nullptr;
    ASSERT_EQ(TERVServiceConfEnum(&list, TERV_SERVICE_CONF_DIR_PACKAGE), 1);
    EXPECT_EQ(firstSections(list), std::vector<std::string>{"pkg"});
    TERVServiceConfFree(list);

    // A folder that cannot be listed adds nothing; the other is still read.
    txmtest::RemoveAll(kSys);
    list = nullptr;
    EXPECT_EQ(TERVServiceConfEnum(&list, 3), 1);
    // The error code is set although the call returned 1. A caller can learn of the unread folder
    // only from this code.
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC_FAILED);
    TERVServiceConfFree(list);

    list = nullptr;
    // The mask has two bits, so 4 names no folder.
    EXPECT_EQ(TERVServiceConfEnum(&list, 4), -1);
    EXPECT_EQ(TERVServiceConfEnum(nullptr, 3), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(ServiceConfCompose, CopiesTemplatesToTheListHead)
{
    struct Case {
        TERV_SERVICE_CONF_PORT port;
        bool ok;
    };
    // A range may start and end on the same port. The flag and kind fields take only 0 or 1, and
    // the protocol bits must be 1 to 3. Unlike the text parser, this call refuses a range that
    // runs downward.
    const Case cases[] = {
        {{0, 0, 2, 69, 0, nullptr}, true},
        {{1, 1, 3, 1000, 1000, nullptr}, true},
        {{1, 1, 1, 1010, 1000, nullptr}, false},  // a range runs upward
        {{2, 0, 1, 80, 0, nullptr}, false},
        {{0, 2, 1, 80, 0, nullptr}, false},
        {{0, 0, 0, 80, 0, nullptr}, false},
        {{0, 0, 4, 80, 0, nullptr}, false},
    };
    // One list is shared by all the cases, so a refused template that still added a node would
    // show in the check after the loop.
    TERV_SERVICE_CONF_PORT *ports = nullptr;
    for (const Case &c : cases) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVServiceComposePortInfo(&c.port, &ports), c.ok ? 0 : -1) << Describe(&c.port);
        if (!c.ok) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        }
    }
    ASSERT_EQ(Nodes(ports), (std::vector<std::string>{"1:3:1000-1000", "0:2:69"}));

    TERV_SERVICE_CONF_SECTION tmpl{};
    snprintf(tmpl.name, sizeof tmpl.name, "TFTP");
    snprintf(tmpl.title, sizeof tmpl.title, "TFTP");
    snprintf(tmpl.titleKeySection, sizeof tmpl.titleKeySection, "firewall");
    snprintf(tmpl.titleKey, sizeof tmpl.titleKey, "firewall_service_opt_tftp");
    // Leaves the field without a NUL, which means the copy has to be bounded by the field's size
    // and ended by the call.
    memset(tmpl.desc, 'd', sizeof tmpl.desc);  // unterminated: cut to the field
    tmpl.portForward = 1;
    tmpl.dstPorts = ports;
    TERV_SERVICE_CONF_SECTION *sections = nullptr;
    ASSERT_EQ(TERVServiceComposeSectionInfo(&tmpl, &sections), 0);
    // The same template is added again on purpose: names are not compared, and the list then holds
    // two sections called TFTP.
    ASSERT_EQ(TERVServiceComposeSectionInfo(&tmpl, &sections), 0);
    ASSERT_EQ(SectionNames(sections), (std::vector<std::string>{"TFTP", "TFTP"}));
    EXPECT_STREQ(sections->titleKey, "firewall_service_opt_tftp");
    EXPECT_EQ(strlen(sections->desc), sizeof tmpl.desc - 1);
    EXPECT_EQ(sections->portForward, 1);
    EXPECT_EQ(sections->srcPorts, nullptr);
    EXPECT_NE(sections->dstPorts, ports);  // a copy
    // The copy keeps the order of the nodes. Adding each one at the head, as the other calls do,
    // would have turned it round.
    EXPECT_EQ(Nodes(sections->dstPorts), Nodes(ports));
    // The sections hold their own nodes, so the template's list is freed apart from them and each
    // node is freed once.
    TERVServicePortListFree(ports);
    TERVServiceSectionListFree(sections);

    EXPECT_EQ(TERVServiceComposeSectionInfo(nullptr, &sections), -1);
    EXPECT_EQ(TERVServiceComposePortInfo(&cases[0].port, nullptr), -1);
}

}  // namespace

// NFS rules in the exports files, read back through the export-entry
// library and checked with Debian's exportfs.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "../src/nfs_export_lib.h"
#include "terv_nfs.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_str.h"
#include "txm_exportent.h"
#include "txm_fault.h"
#include "txm_external_disks.h"
#include "txm_test.h"

namespace {

struct Client {
    const char *host;
    int privilege;
    int squash;
    int sync;
};

// A basic rule that frees its clients.
class Rule {
public:
    Rule(const char *path, std::initializer_list<Client> clients)
    {
        snprintf(rule_.szPath, sizeof rule_.szPath, "%s", path);
        for (const Client &c : clients) {
            auto &n = clients_.emplace_back();
            snprintf(n.szHost, sizeof n.szHost, "%s", c.host);
            n.privilege = c.privilege;
            n.squash = c.squash;
            n.sync = c.sync;
        }
        for (size_t i = 0; i < clients_.size(); ++i)
            clients_[i].pNext = i + 1 < clients_.size() ? &clients_[i + 1] : nullptr;
        rule_.pClient = clients_.empty() ? nullptr : clients_.data();
    }
    const TERV_NFS_RULE *get() const { return &rule_; }

private:
    TERV_NFS_RULE rule_{};
    std::vector<TERV_NFS_CLIENT> clients_;
};

// The clients read back from the file as (host, privilege, squash, sync).
std::vector<std::string> ReadBack(const char *file, const char *path)
{
    TERV_NFS_RULE *rule = nullptr;
    std::vector<std::string> out;
    const int found = TERVNFSRuleGet(file, path, &rule);
    if (found != 1) return {"found " + std::to_string(found)};
    for (const TERV_NFS_CLIENT *c = rule->pClient; c != nullptr; c = c->pNext)
        out.push_back(std::string(c->szHost) + " " + std::to_string(c->privilege) + std::to_string(c->squash) +
                      std::to_string(c->sync));
    TERVNFSRuleFree(rule);
    return out;
}

class NfsRules : public testing::Test {
protected:
    void SetUp() override { txmtest::PlaceExportentLibrary(); }
};

constexpr const char *kStar =
    "\t*(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";

TEST_F(NfsRules, WritesTheExportsLineFormatAndReadsItBack)
{
    ASSERT_FALSE(tlibc::ExistsNoFollow(TERV_NFS_EXPORTS));
    ASSERT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/docs", Rule("/volume1/docs", {{"*", 1, 0, 1}}).get()), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS), std::string("\n/volume1/docs") + kStar);

    const Rule odd("/volume1/my docs#1", {{"10.0.0.0/8", 0, 1, 0}, {"127.0.0.1", 1, 2, 1}});
    ASSERT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/my docs#1", odd.get()), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS),
              std::string("\n/volume1/docs") + kStar +
                  "\n/volume1/my\\040docs\\0431"
                  "\t10.0.0.0/8(ro,async,no_wdelay,root_squash,insecure_locks,sec=sys,anonuid=1024,anongid=100)"
                  "\t127.0.0.1(rw,sync,no_wdelay,root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)");
    EXPECT_EQ(ReadBack(TERV_NFS_EXPORTS, "/volume1/docs"), (std::vector<std::string>{"* 101"}));
    EXPECT_EQ(ReadBack(TERV_NFS_EXPORTS, "/volume1/my docs#1"),
              (std::vector<std::string>{"10.0.0.0/8 010", "127.0.0.1 121"}));

    // The NFS server's view of the same file: every export is taken.
    for (const char *dir : {"/volume1/docs", "/volume1/my docs#1"}) txmtest::MakeDirs(dir);
    const txmtest::RunResult apply = txmtest::RunExportfs({"-ra"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    const txmtest::RunResult list = txmtest::RunExportfs({"-v"});
    EXPECT_EQ(list.status, 0) << list.err;
    for (const std::string path : {"/volume1/docs", "/volume1/my docs#1"}) {
        const std::string lines = "\n" + list.out;
        EXPECT_TRUE(lines.find("\n" + path + " ") != std::string::npos ||
                    lines.find("\n" + path + "\n") != std::string::npos)
            << path << "\n" << list.out;
    }
}

TEST_F(NfsRules, ReplacingMatchesAnyCaseAndEveryGroupReadingOnlyTheExactPath)
{
    txmtest::WriteFile(TERV_NFS_EXPORTS,
                       "# kept out: comments are not entries\n"
                       "/volume1/docs a(rw,no_root_squash)\n"
                       "/volume1/other b(ro)\n"
                       "/volume1/docs c(rw) d(ro,async,insecure,sec=krb5:sys)\n");
    EXPECT_EQ(ReadBack(TERV_NFS_EXPORTS, "/volume1/DOCS"), (std::vector<std::string>{"found 0"}));
    TERV_NFS_EXT_RULE *ext = nullptr;
    ASSERT_EQ(TERVNFSExtRuleGet(TERV_NFS_EXPORTS, "/volume1/docs", &ext), 1);
    std::vector<std::string> hosts;
    for (const TERV_NFS_EXT_CLIENT *c = ext->pClient; c != nullptr; c = c->pNext) hosts.push_back(c->szHost);
    EXPECT_EQ(hosts, (std::vector<std::string>{"a", "c", "d"}));
    const TERV_NFS_EXT_CLIENT *d = ext->pClient->pNext->pNext;
    EXPECT_EQ(d->insecure, 1);
    EXPECT_EQ(d->secSys + d->secKrb5 * 2 + d->secKrb5i * 4 + d->secKrb5p * 8, 3);
    TERVNFSExtRuleFree(ext);

    ASSERT_EQ(TERVNFSRuleRemove(TERV_NFS_EXPORTS, "/volume1/DOCS"), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS),
              "\n/volume1/other\tb(ro,sync,no_wdelay,root_squash,sec=sys,anonuid=65534,anongid=65534)");
    EXPECT_EQ(ReadBack(TERV_NFS_EXPORTS, "/volume1/docs"), (std::vector<std::string>{"found 0"}));
}

TEST_F(NfsRules, HostsThatWouldAddEntriesOrOptionsAreRefused)
{
    txmtest::WriteFile(TERV_NFS_EXPORTS, std::string("\n/volume1/docs") + kStar);
    const std::string before = txmtest::ReadFile(TERV_NFS_EXPORTS);
    // A leading "-" would be read as the group's default options.
    for (const char *host :
         {"*(rw)\n/", "", "a b", "a\tb", "a(rw)", "a)", "#a", "a\"b", "a\\b", "a\x01", "-rw", "-"}) {
        SCOPED_TRACE(testing::Message() << "[" << host << "]");
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/docs",
                                 Rule("/volume1/docs", {{"*", 1, 0, 1}, {host, 1, 0, 1}}).get()),
                  -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS), before);
    }
    EXPECT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/tmp/docs", nullptr), -1);
    EXPECT_EQ(TERVNFSRuleSet("", "/volume1/docs", nullptr), -1);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS), before);
    for (const auto &[path, what] : txmtest::SnapshotTree({"/etc"}))
        if (path.rfind("/etc/exports", 0) == 0) {
            EXPECT_EQ(path, TERV_NFS_EXPORTS);
        }
}

// Another path's client that the administrator wrote quoted stays one
// client through a rewrite; one that cannot be written back fails the set
// with the file as it was. A rule without clients exports nothing.
TEST_F(NfsRules, RewritesKeepEveryOtherClientAndNoRuleExportsToEveryHost)
{
    txmtest::WriteFile(TERV_NFS_EXPORTS, "/volume1/other \"h b\"(ro) c(rw)\n");
    ASSERT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/docs", Rule("/volume1/docs", {{"*", 1, 0, 1}}).get()), 0);
    EXPECT_EQ(ReadBack(TERV_NFS_EXPORTS, "/volume1/other"), (std::vector<std::string>{"h b 021", "c 121"}));
    txmtest::MakeDirs("/volume1/other");
    txmtest::MakeDirs("/volume1/docs");
    const txmtest::RunResult check = txmtest::RunExportfs({"-ra"});
    EXPECT_EQ(check.status, 0) << check.err;

    txmtest::WriteFile(TERV_NFS_EXPORTS, "/volume1/other \"h\tb\"(ro)\n");
    const std::string before = txmtest::ReadFile(TERV_NFS_EXPORTS);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/docs", Rule("/volume1/docs", {{"*", 1, 0, 1}}).get()), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS), before);

    txmtest::WriteFile(TERV_NFS_EXPORTS, std::string("\n/volume1/docs") + kStar);
    ASSERT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/docs", Rule("/volume1/docs", {}).get()), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS), "");
    EXPECT_EQ(ReadBack(TERV_NFS_EXPORTS, "/volume1/docs"), (std::vector<std::string>{"found 0"}));
}

TEST_F(NfsRules, MapFileTakesItsKeyAsThePath)
{
    const Rule rule("/volumeUSB1/usbshare1", {{"*", 1, 0, 1}});
    ASSERT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS_MAP, "1234-ABCD|2", rule.get()), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS_MAP), std::string("\n1234-ABCD|2") + kStar);
    TERV_NFS_EXT_RULE *ext = nullptr;
    ASSERT_EQ(TERVNFSExtRuleGet(TERV_NFS_EXPORTS_MAP, "1234-ABCD|2", &ext), 1);
    EXPECT_STREQ(ext->pClient->szHost, "*");
    TERVNFSExtRuleFree(ext);
}

TEST_F(NfsRules, SetAllAndChangePathWriteTheExportsFile)
{
    const Rule rule("/volume1/docs", {{"*", 1, 0, 1}});
    ASSERT_EQ(TERVNFSRuleSetAll("/volume1/docs", rule.get()), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_NFS_EXPORTS_MAP));
    ASSERT_EQ(TERVNFSRuleChangePath(TERV_NFS_EXPORTS, "/volume1/docs", "/volume2/docs"), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS), std::string("\n/volume2/docs") + kStar);
    const std::string moved = txmtest::ReadFile(TERV_NFS_EXPORTS);
    EXPECT_EQ(TERVNFSRuleChangePath(TERV_NFS_EXPORTS, "/volume1/none", "/volume2/none"), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS), moved);
    EXPECT_EQ(TERVNFSRuleChangePath(TERV_NFS_EXPORTS, "/tmp/docs", "/volume2/docs"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // An external disk's rules are also kept in the map under its GUID,
    // with the partition number from partition 2 on.
    txmtest::PlaceExternalDisks({{"sdq", 1}});
    txmtest::MountTmpfsFrom("/dev/sdq1", "/volumeUSB1/usbshare1-1", 256);
    txmtest::MountTmpfsFrom("/dev/sdq2", "/volumeUSB1/usbshare1-2", 256);
    for (const char *path : {"/volumeUSB1/usbshare1-1", "/volumeUSB1/usbshare1-2"}) {
        ASSERT_EQ(TERVNFSRuleSetAll(path, Rule(path, {{"*", 1, 0, 1}}).get()), 0) << path;
        EXPECT_NE(txmtest::ReadFile(TERV_NFS_EXPORTS).find(path), std::string::npos);
    }
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS_MAP), std::string("\nGUID-sdq|") + kStar + "\nGUID-sdq|2" + kStar);

    // A volume whose disk has no GUID: the exports file is written, the map
    // is not.
    txmtest::WriteFile("/tmp/usbguidtab", "");
    const std::string map = txmtest::ReadFile(TERV_NFS_EXPORTS_MAP);
    EXPECT_EQ(TERVNFSRuleSetAll("/volumeUSB1/usbshare1-1", nullptr), -1);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS_MAP), map);
}

// Names in "/etc" beside the exports files: what a rewrite may leave.
std::vector<std::string> ExportsNames()
{
    std::vector<std::string> names;
    DIR *dir = opendir("/etc");
    for (dirent *d; dir != nullptr && (d = readdir(dir)) != nullptr;)
        if (tlibc::StartsWith(d->d_name, "exports")) names.emplace_back(d->d_name);
    if (dir != nullptr) closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The writer's own count of the paths a walk of the file must give.
TEST(ExportPaths, LinesThatStartAPathCountOnceARun)
{
    struct Case {
        const char *text;
        size_t paths;
    };
    const Case cases[] = {
        {"", 0},
        {"\n\n  \t\n", 0},
        {"# /volume1/a *(rw)\n  # /volume1/b\n", 0},
        {"\n/volume1/a\t*(rw)\t10.0.0.1(ro)", 1},
        {"/volume1/a *(rw) # /volume1/b\n/volume1/c", 2},
        // A continued line starts no path of its own.
        {"/volume1/a \\\n  *(rw) \\\n  /volume1/b(ro)\n/volume1/c", 2},
        {"# a comment \\\n/volume1/a *(rw)\n/volume1/b", 1},
        // The walk gives lines in a row with one path as one run.
        {"/volume1/a *(rw)\n/volume1/a 10.0.0.1(ro)\n/volume1/b\n/volume1/a", 3},
        {"\"/volume1/a b\" *(rw)\n/volume1/a\\040c *(rw)", 2},
    };
    for (const Case &c : cases) EXPECT_EQ(terv_share::ExportPathCount(c.text), c.paths) << c.text;
}

// A file written by hand, with comments, continued lines and a path on two
// lines in a row, is read whole and rewritten.
TEST_F(NfsRules, AHandWrittenFileIsRewrittenWhole)
{
    txmtest::WriteFile(TERV_NFS_EXPORTS,
                       "# exports\n/volume1/a 10.0.0.1(rw,sync) \\\n   10.0.0.2(ro)\n/volume1/a *(ro)\n\n"
                       "/volume1/b\t*(rw) # the rest\n",
                       0644);
    const Rule rule("/volume1/c", {{"*", 1, 0, 1}});
    ASSERT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/c", rule.get()), 0);
    EXPECT_EQ(ReadBack(TERV_NFS_EXPORTS, "/volume1/a"), (std::vector<std::string>{"10.0.0.1 121", "10.0.0.2 021", "* 021"}));
    EXPECT_EQ(ReadBack(TERV_NFS_EXPORTS, "/volume1/b"), (std::vector<std::string>{"* 121"}));
    EXPECT_EQ(ReadBack(TERV_NFS_EXPORTS, "/volume1/c"), (std::vector<std::string>{"* 101"}));
}

// A rule set on an exports file of 50 paths (several reads long), failed or
// killed at each of its calls: the old file or the whole new one, a code on
// every failure and no temporary file left. The export-entry library takes
// a read error for the end of the file; the writer does not.
TEST_F(NfsRules, AFailedOrKilledCallLeavesTheOldExportsOrTheNew)
{
    for (int i = 0; i < 50; ++i) {
        const std::string path = "/volume1/share" + std::to_string(i);
        ASSERT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, path.c_str(), Rule(path.c_str(), {{"10.0.0.0/8", 1, 0, 1}, {"*", 0, 1, 1}}).get()), 0);
    }
    const std::string old = txmtest::ReadFile(TERV_NFS_EXPORTS);
    ASSERT_GT(old.size(), 8192u);
    const Rule rule("/volume1/share7", {{"host7", 1, 2, 0}});
    ASSERT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/share7", rule.get()), 0);
    const std::string after = txmtest::ReadFile(TERV_NFS_EXPORTS);
    ASSERT_NE(after, old);
    const std::vector<std::string> names = ExportsNames();
    // A killed run leaves its temporary file; the next write takes it away.
    auto lay = [&] {
        for (const std::string &name : ExportsNames())
            if (std::find(names.begin(), names.end(), name) == names.end()) txmtest::RemoveAll("/etc/" + name);
        txmtest::WriteFile(TERV_NFS_EXPORTS, old, 0644);
    };
    auto set = [&] {
        TLIBCErrSetCode(0);
        return txmtest::SaveResult{TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/share7", rule.get()), TLIBCErrGet()};
    };
    // The file itself that cannot be opened or has a bad sector, and the
    // writes and the commit of the new file. (Counting every open and read
    // would also count the loading of the library.)
    std::vector<txmtest::FaultCall> calls = {{"write", "ENOSPC"}, {"fsync", "EDQUOT"}, {"rename", "EIO"}};
    for (const char *error : {"EIO", "EDQUOT", "EMFILE", "ENOSPC"}) calls.push_back({"openat", error, TERV_NFS_EXPORTS});
    calls.push_back({"read", "EIO", TERV_NFS_EXPORTS});
    auto judge = [&](bool killed, const txmtest::FaultRun &run) {
        const std::string now = txmtest::ReadFile(TERV_NFS_EXPORTS);
        if (killed || run.signal != 0) {
            EXPECT_TRUE(now == old || now == after);
            EXPECT_EQ(set().result, 0);
            EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS), after);
            EXPECT_EQ(ExportsNames(), names);
            return;
        }
        if (run.saved.result == 0) {
            EXPECT_EQ(now, after);
        } else {
            EXPECT_NE(run.saved.code, 0);
            EXPECT_EQ(now, old) << "written from what could not be read";
        }
        EXPECT_EQ(ExportsNames(), names);
    };
    std::map<std::string, int> made = txmtest::SweepFaults(
        calls, lay, set, [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe() + (point.call.path.empty() ? "" : " on " + point.call.path));
            judge(point.kill, run);
        });
    EXPECT_GE(made["read"], 3);

    // Two reads of the file fail, among them the same read of each of the
    // library's walks (which then give the same shortened entries).
    const int reads = made["read"];
    for (int first = 1; first < reads; ++first) {
        for (int second = first + 1; second <= reads; ++second) {
            SCOPED_TRACE("reads " + std::to_string(first) + " and " + std::to_string(second) + " of " +
                         std::to_string(reads) + " fail");
            lay();
            const txmtest::FaultRun run = txmtest::RunFailingCalls({"read", "EIO", TERV_NFS_EXPORTS}, first, second, set);
            ASSERT_TRUE(run.reached);
            judge(false, run);
        }
    }

    // A missing file is an empty one.
    txmtest::RemoveAll(TERV_NFS_EXPORTS);
    ASSERT_EQ(TERVNFSRuleSet(TERV_NFS_EXPORTS, "/volume1/share7", rule.get()), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_NFS_EXPORTS), "\n/volume1/share7\thost7(rw,async,no_wdelay,root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)");
}

}  // namespace

// The Windows file service steps: "max protocol" out of both Samba
// configurations, and the system accounts out of the Samba password file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "err_messages.h"
#include "tlibc_err.h"
#include "txm_fault.h"
#include "txm_test.h"
#include "updt_smb_steps.h"
#include "tlibc_str.h"

namespace {

// Checks the steps that edit Samba's files in place: one drops a key from the global section of a
// configuration, the other drops low-numbered accounts from the password file. A test writes a
// file, runs the step, then compares the return value, the file's text and the logged errors.
// Failures are provoked with missing files, a read-only directory, a full file system and a sweep
// of failed or killed calls. Across them the rule is that the target keeps its old content or gets
// the complete new one.
const std::string kDefaultsConf = "/usr/terv/etc.defaults/smb.conf";
const std::string kLiveConf = "/usr/terv/etc/smb.conf";
const std::string kSmbPasswd = "/usr/terv/etc/private/smbpasswd";

// The key stands in two sections with different values, so a search for "smb2" finds just the
// global one, while "keep me" shows that [homes] was left alone.
const std::string kWithMaxProtocol =
    "[global]\n"
    "\tworkgroup=WORKGROUP\n"
    "\tmax protocol=smb2\n"
    "\tsecurity=user\n"
    "[homes]\n"
    "\tmax protocol=keep me\n";

TEST(SmbMaxProtocol, RemovesTheKeyFromGlobalOnly)
{
    txmtest::WriteFile(kLiveConf, kWithMaxProtocol);
    ASSERT_EQ(UpdateSmbConfMaxProtocol(kLiveConf.c_str()), 0);
    const std::string text = txmtest::ReadFile(kLiveConf);
    EXPECT_EQ(text.find("smb2"), std::string::npos) << text;
    EXPECT_NE(text.find("\tworkgroup=WORKGROUP\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tsecurity=user\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[homes]\n\tmax protocol=keep me\n"), std::string::npos) << text;
    EXPECT_TRUE(ErrMessages().empty());
}

TEST(SmbMaxProtocol, LeavesOrRefusesWhatItCannotConvert)
{
    struct Case {
        const char *name;
        std::optional<std::string> content;  // nullopt: no file
        int rc;
        const char *logged;                  // the one message's start, or ""
    };
    // A missing key is success, but a global section that is absent or empty is an error, just
    // like a missing file. The spaces around "=" in the first case would show up a rewrite that
    // normalises the layout.
    const Case cases[] = {
        {"no key", "[global]\n  workgroup = WG\n", 0, ""},
        {"no global section", "[homes]\n\tmax protocol=smb2\n", -1, "TLIBCFileGetSection("},
        {"empty global section", "[global]\n[homes]\n", -1, "TLIBCFileGetSection("},
        {"no file", std::nullopt, -1, "TLIBCFileGetSection("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file, otherwise the "no file" case would find one. The log is
        // cleared below for the same reason, as exactly one message is expected.
        txmtest::RemoveAll(kLiveConf);
        if (c.content) txmtest::WriteFile(kLiveConf, *c.content);
        txmtest::SyslogClear();
        EXPECT_EQ(UpdateSmbConfMaxProtocol(kLiveConf.c_str()), c.rc);
        // Nothing is rewritten, not even the layout of an untouched file.
        if (c.content) {
            EXPECT_EQ(txmtest::ReadFile(kLiveConf), *c.content);
        } else {
            EXPECT_FALSE(tlibc::ExistsNoFollow(kLiveConf));
        }
        auto messages = ErrMessages();
        if (*c.logged == '\0') {
            EXPECT_TRUE(messages.empty()) << testing::PrintToString(messages);
        } else {
            ASSERT_EQ(messages.size(), 1u);
            // The expected start is put together from the case and the path, for example
            // "TLIBCFileGetSection(/usr/terv/etc/smb.conf, global) fail".
            EXPECT_TRUE(tlibc::StartsWith(messages[0], c.logged + kLiveConf + ", global) fail")) << messages[0];
        }
    }
}

TEST(SmbMaxProtocol, BothConfigurationsAreConvertedEvenWhenOneFails)
{
    using Step = int (*)(void);
    // Both entry points must meet the same contract, so they run through the same table.
    for (Step step : {MigrateSmbMaxProtocol, UpdateSmbMaxProtocol}) {
        struct Case {
            bool defaults, live;  // which files exist
            int rc;
        };
        // With one file missing the step returns -1, yet the file that exists must still be
        // converted. The case {false, true} shows that a failure on the defaults does not stop the
        // live file from being handled.
        for (const Case &c : {Case{true, true, 0}, Case{false, true, -1}, Case{true, false, -1}}) {
            SCOPED_TRACE(std::to_string(c.defaults) + std::to_string(c.live));
            txmtest::RemoveAll(kDefaultsConf);
            txmtest::RemoveAll(kLiveConf);
            if (c.defaults) txmtest::WriteFile(kDefaultsConf, kWithMaxProtocol);
            if (c.live) txmtest::WriteFile(kLiveConf, kWithMaxProtocol);
            EXPECT_EQ(step(), c.rc);
            for (const auto &file : {kDefaultsConf, kLiveConf}) {
                if (tlibc::ExistsNoFollow(file)) {
                    EXPECT_EQ(txmtest::ReadFile(file).find("smb2"), std::string::npos);
                }
            }
        }
    }
}

class SmbPasswd : public testing::Test {
protected:
    // Files left beside the password file, other than itself.
    static std::vector<std::string> Leftovers()
    {
        std::vector<std::string> out;
        // The step makes its temporary copy in this same directory, so a path other than the
        // password file is a copy that was not cleaned up.
        for (const auto &[path, content] : txmtest::ReadFiles({"/usr/terv/etc/private"})) {
            if (path != kSmbPasswd) out.push_back(path);
        }
        return out;
    }
};

TEST_F(SmbPasswd, DropsOnlyAccountsBelowUid1024)
{
    struct Line {
        std::string text;
        bool kept;
    };
    const std::string longName(10000, 'u');
    // The limit is exact: 1023 goes and 1024 stays. A line is dropped only when its second field
    // is a plain number closed by a colon, so "5 ", "-1", an empty field, an overflowing number
    // and "nocolon:5" are kept as they are. Leading blanks do not protect an account, but a "#"
    // after them marks a comment. The 10000-character name checks that long lines are copied
    // whole, and the last line that a missing newline does not matter.
    const std::vector<Line> lines = {
        {"root:0:XXXX:YYYY:[U          ]:LCT-00000000:\n", false},
        {"nobody:99:XXXX:YYYY:[U          ]:LCT-00000000:\n", false},
        {" \tguest:1023:XXXX:YYYY:[U          ]:LCT-00000000:\n", false},
        {"admin:1024:XXXX:YYYY:[U          ]:LCT-00000000:\n", true},
        {"alice:1026:XXXX:YYYY:[U          ]:LCT-00000000:\n", true},
        {longName + ":1027:XXXX:YYYY:\n", true},
        {"# daemon:1:comment\n", true},
        {"  # daemon:1:indented comment\n", true},
        {"\n", true},
        {"  \t\n", true},
        {"bad:abc:XXXX:\n", true},
        {"empty::XXXX:\n", true},
        {"nocolon:5\n", true},
        {"space:5 :XXXX:\n", true},
        {"negative:-1:XXXX:\n", true},
        {"huge:99999999999999999999999:XXXX:\n", true},
        {"last:12:no newline", false},
    };
    std::string input;
    std::string expected;
    for (const auto &l : lines) {
        input += l.text;
        if (l.kept) expected += l.text;
    }
    // Starts with mode 0644 so that the 0600 found afterwards must come from the step itself.
    txmtest::WriteFile(kSmbPasswd, input, 0644);

    ASSERT_EQ(UpdateSmbPasswd(), 0);
    EXPECT_EQ(txmtest::ReadFile(kSmbPasswd), expected);
    struct stat st {};
    ASSERT_EQ(stat(kSmbPasswd.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(Leftovers().empty());

    // A second run finds nothing to drop.
    ASSERT_EQ(UpdateSmbPasswd(), 0);
    EXPECT_EQ(txmtest::ReadFile(kSmbPasswd), expected);
}

TEST_F(SmbPasswd, FailsWithoutChangingTheFile)
{
    // No password file: nothing to read, nothing written.
    txmtest::MakeDirs("/usr/terv/etc/private");
    EXPECT_EQ(UpdateSmbPasswd(), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kSmbPasswd));
    EXPECT_TRUE(Leftovers().empty());

    // No room for the copy beside it.
    const std::string text = "root:0:XXXX:\nalice:1026:XXXX:\n";
    txmtest::WriteFile(kSmbPasswd, text);
    txmtest::SyslogClear();
    {
        txmtest::ReadOnlyDir ro("/usr/terv/etc/private");
        EXPECT_EQ(UpdateSmbPasswd(), -1);
    }
    EXPECT_EQ(txmtest::ReadFile(kSmbPasswd), text);
    auto messages = ErrMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(tlibc::StartsWith(messages[0], "mkstemp tmpfile failed, ")) << messages[0];

    // The copy cannot be written out: the temporary file goes, the old file stays.
    txmtest::MountTmpfs("/usr/terv/etc/private", 16);
    // The new mount hides the earlier directory, so the file is written again. This must come
    // before the file system is filled, or there would be no room for it.
    txmtest::WriteFile(kSmbPasswd, text);
    txmtest::FillFileSystem("/usr/terv/etc/private");
    txmtest::SyslogClear();
    EXPECT_EQ(UpdateSmbPasswd(), -1);
    EXPECT_EQ(txmtest::ReadFile(kSmbPasswd), text);
    messages = ErrMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(tlibc::StartsWith(messages.back(), "write [/usr/terv/etc/private/smbpasswd.")) << messages.back();
    // The filler that used up the space is still there, so it is the one leftover accepted.
    for (const auto &p : Leftovers()) EXPECT_NE(p.find(".txm-filler"), std::string::npos) << p;
}

// Every failed or killed call: the old file or the new, whole; a failure
// names its reason and leaves no copy beside the file.
TEST_F(SmbPasswd, EveryFailedOrKilledCallLeavesTheOldFileOrTheNew)
{
    const std::string before = "root:0:XXXX:\nalice:1026:XXXX:\n";
    const std::string after = "alice:1026:XXXX:\n";
    auto made = txmtest::SweepFaults(
        txmtest::SaveCalls(),
        [&] {
            // A killed run cannot clean up after itself, so its copy is removed before the next
            // run and is not blamed on that one.
            for (const auto &p : Leftovers()) txmtest::RemoveAll(p);
            txmtest::WriteFile(kSmbPasswd, before, 0600);
        },
        [] {
            // Resets the error code so that a non-zero value after a failure was set by this run.
            TLIBCErrSetCode(0);
            const int r = UpdateSmbPasswd();
            return txmtest::SaveResult{r, TLIBCErrGet()};
        },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string content = txmtest::ReadFile(kSmbPasswd);
            // A killed process returns no result to check, so just the content is judged: complete
            // old text or complete new text, never a mixture.
            if (point.kill) {
                EXPECT_TRUE(content == before || content == after);
            } else if (run.saved.result < 0) {
                EXPECT_NE(run.saved.code, 0);
                EXPECT_EQ(content, before);
                EXPECT_EQ(Leftovers(), std::vector<std::string>{});
            } else {
                EXPECT_EQ(run.saved.result, 0);
                EXPECT_EQ(content, after);
            }
        });
    // The new file takes the old one's place through a single rename, which is atomic within a
    // file system; that is why a kill cannot leave a half-written password file.
    EXPECT_EQ(made["rename"], 1);
}

}  // namespace

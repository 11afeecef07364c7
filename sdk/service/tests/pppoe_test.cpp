// The PPPoE link: its account in the PPP files, the switch with its start
// and stop tools, and the state test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "terv_pppoe.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

const std::string kStart = "/usr/sbin/adsl-start";
const std::string kStop = "/usr/sbin/adsl-stop";
// Holds a "#", a blank and a "*", which have a meaning of their own in the secrets file, so it
// survives only if it is quoted.
const char kPassword[] = "pw#1 x*y";

// Starts from a zeroed struct and always ends each field with a NUL, cutting what is too long.
// Fields without a NUL therefore have to be made by hand, as the refusal test does.
TERV_PPPOE_CONF Account(const char *user, const char *password)
{
    TERV_PPPOE_CONF c{};
    snprintf(c.eth, sizeof c.eth, "eth0");
    snprintf(c.user, sizeof c.user, "%s", user);
    snprintf(c.password, sizeof c.password, "%s", password);
    return c;
}

// Returns 0 for a file that cannot be examined, so a missing file fails a comparison with 0600.
mode_t Mode(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Returns the value as it is spelled in the file, so "NO" and "no" stay distinct. The zeroed
// buffer makes a key that was never set read as an empty string.
std::string Enabled()
{
    char value[16] = {};
    TLIBCFileGetKeyValue("/etc/tervinfo.conf", "pppoe_enable", value, sizeof value, 0);
    return value;
}

class Pppoe : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MakeDirs("/etc/ppp");
        txmtest::WriteFile("/etc/tervinfo.conf", "");
        txmtest::PlaceStandIn(kStart);
        txmtest::PlaceStandIn(kStop);
        txmtest::PlaceProcessListing();
    }
};

TEST_F(Pppoe, AccountWithHashIsStoredQuotedAndReadBack)
{
    // A stale temporary of a wider mode must not carry the new password.
    txmtest::WriteFile(TERV_PPPOE_SECRETS_FILE ".tmp", "old\n", 0644);
    TERV_PPPOE_CONF conf = Account("a#b", kPassword);
    ASSERT_EQ(TERVServicePPPoESet(&conf), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_PPPOE_CONF_FILE), "ETH=eth0\nUSER=\"a#b\"\n");
    EXPECT_EQ(txmtest::ReadFile(TERV_PPPOE_SECRETS_FILE), std::string("\"a#b\"\t*\t\"") + kPassword + "\"\n");
    // The leftover temporary was 0644; the finished file must not have taken over that mode.
    EXPECT_EQ(Mode(TERV_PPPOE_SECRETS_FILE), 0600u);
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_PPPOE_SECRETS_FILE ".tmp"));
    EXPECT_EQ(txmtest::SecretLeaks(kPassword, {TERV_PPPOE_CONF_FILE, "/etc/tervinfo.conf"}), "");

    TERV_PPPOE_CONF read;
    // Filling the struct with junk shows that the reader sets and terminates the fields itself
    // instead of relying on a cleared struct.
    memset(&read, 'x', sizeof read);
    ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
    EXPECT_STREQ(read.eth, "eth0");
    EXPECT_STREQ(read.user, "a#b");
    EXPECT_STREQ(read.password, kPassword);

    // The matching line is the one of the stored account, comments left out.
    txmtest::WriteFile(TERV_PPPOE_SECRETS_FILE, "# a\\#b * commented\nother\t*\tnope\n a\\#b \t*\t \"quoted pw\" \n");
    // The stored name is still "a#b" from the call above. It has to match the third line, past a
    // commented line and another account, with leading blanks and the "#" escaped.
    ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
    EXPECT_STREQ(read.user, "a#b");
    EXPECT_STREQ(read.password, "quoted pw");

    // No line of the stored account: no account read; no account stored:
    // only the interface.
    txmtest::WriteFile(TERV_PPPOE_SECRETS_FILE, "other\t*\tnope\n");
    ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
    // The struct still held "a#b" and its password from the previous read, so the empty strings
    // prove both were cleared.
    EXPECT_STREQ(read.user, "");
    EXPECT_STREQ(read.password, "");
    txmtest::WriteFile(TERV_PPPOE_CONF_FILE, "ETH=eth1\n");
    ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
    EXPECT_STREQ(read.eth, "eth1");
    txmtest::WriteFile(TERV_PPPOE_CONF_FILE, "USER=u\n");
    // Without an ETH line the read fails, while a missing account does not.
    EXPECT_EQ(TERVServicePPPoEGet(&read), -1);
    EXPECT_EQ(TERVServicePPPoEGet(nullptr), -1);
}

// The words of a pap-secrets line as the PPP daemon reads them: blanks
// separate words, "#" before a word starts a comment, double quotes group
// and a backslash takes the next byte as it is.
std::vector<std::string> PppWords(const std::string &line)
{
    // For the line "a#b", "*", "pw#1 x*y", with the first and last in double quotes and tabs
    // between, this gives three words with the quotes gone.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
        // The "#" is tested only here, at the start of a word, so the one inside a#b stays part of
        // the name.
        if (i == line.size() || line[i] == '#') break;
        std::string word;
        bool quoted = false;
        // Inside quotes a blank does not end the word. A quote that is never closed runs to the
        // end of the line.
        for (; i < line.size() && (quoted || !isspace(static_cast<unsigned char>(line[i]))); ++i) {
            // Tested before the quote, so an escaped quote is added to the word and does not open
            // or close a group. A backslash that ends the line has nothing to escape and is kept.
            if (line[i] == '\\' && i + 1 < line.size()) {
                word += line[++i];
            } else if (line[i] == '"') {
                quoted = !quoted;
            } else {
                word += line[i];
            }
        }
        words.push_back(word);
    }
    return words;
}

// Written as a caller would, then read back by the shell that sources
// pppoe.conf, the PPP daemon and the reader here: one account, the same
// words everywhere, nothing run; a name no quoting keeps alike is refused.
TEST_F(Pppoe, AccountReadsBackAsTheSameWordsInEveryReader)
{
    // A name with "$", a backtick, a double quote or a backslash is refused, since the shell gives
    // these a meaning even inside double quotes. The same bytes are accepted in a password, which
    // goes only into the secrets file that no shell sources. The last row checks that 255 bytes of
    // name and 31 of password come back uncut.
    struct Case {
        std::string user;
        std::string password;
        bool stored;
    } cases[] = {
        {"a;touch /tmp/p", "pw", true},
        {"$(touch /tmp/p)", "pw", false},
        {"`touch /tmp/p`", "pw", false},
        {"a\"b", "pw", false},
        {"a\\b", "pw", false},
        {"x * chosen", "pw", true},
        {"u", "pw 10.0.0.1", true},
        {"u", "#Secret", true},
        {"u", "pw\"x", true},
        {"u", "p\\w\\", true},
        {"u", "$(touch /tmp/p)`x`", true},
        {"u", kPassword, true},
        {" a b [c]=d;#e ", "'q' [x]=y;", true},
        {std::string(255, 'n'), std::string(31, '*'), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password);
        // An old account is in place for each row: a refusal must leave it as it was, and a
        // success must replace it.
        txmtest::WriteFile(TERV_PPPOE_CONF_FILE, "ETH=eth1\nUSER=\"old\"\n");
        txmtest::WriteFile(TERV_PPPOE_SECRETS_FILE, "\"old\"\t*\t\"old pw\"\n", 0600);
        auto before = txmtest::SnapshotTree({"/etc"});
        TERV_PPPOE_CONF conf = Account(c.user.c_str(), c.password.c_str());
        if (!c.stored) {
            EXPECT_EQ(TERVServicePPPoESet(&conf), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            EXPECT_EQ(txmtest::SnapshotTree({"/etc"}), before);
            continue;
        }
        ASSERT_EQ(TERVServicePPPoESet(&conf), 0);
        // With -n the shell only parses the file, so a syntax error shows up before anything is
        // run.
        EXPECT_EQ(txmtest::Run({"/bin/sh", "-n", TERV_PPPOE_CONF_FILE}).status, 0);
        // Counting the lines of "set" finds variables the file should not create. ETH and USER add
        // one line each, so if a fresh shell counts 12, the one that sourced the file must count
        // 14.
        auto sourced = txmtest::Run({"/bin/sh", "-c", ". " TERV_PPPOE_CONF_FILE "; printf '%s|%s|' \"$ETH\" \"$USER\"; set | grep -c ."});
        auto clean = txmtest::Run({"/bin/sh", "-c", "set | grep -c ."});
        EXPECT_EQ(sourced.out, "eth0|" + c.user + "|" + std::to_string(std::stoi(clean.out) + 2) + "\n");
        // This file appears only if a command hidden in the name or password was run.
        EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/p"));

        auto lines = txmtest::Lines(txmtest::ReadFile(TERV_PPPOE_SECRETS_FILE));
        // One line means the old account was replaced and not left beside the new one.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(PppWords(lines[0]), (std::vector<std::string>{c.user, "*", c.password}));

        TERV_PPPOE_CONF read{};
        ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
        EXPECT_EQ(read.user, c.user);
        EXPECT_EQ(read.password, c.password);
    }
}

// Files of the older form, a bare name with "#" escaped, read as before.
TEST_F(Pppoe, ReadsTheOlderUnquotedFormToTheSameAccount)
{
    std::string escapedHashes;
    for (int i = 0; i < 255; ++i) escapedHashes += "\\#";
    // The two files may use different forms, so an account quoted in one must match its escaped
    // spelling in the other. An unquoted password runs to the end of the line, inner blanks and
    // "#" included, with trailing blanks dropped: "pw#1 x*y" stays whole and "pw " becomes "pw".
    struct Case {
        std::string conf;
        std::string secrets;
        std::string user;
        std::string password;
    } cases[] = {
        {"USER=a\\#b\n", "a\\#b\t*\tpw#1 x*y\n", "a#b", "pw#1 x*y"},
        {"USER=u\n", "u\t*\t\"quoted pw\"\n", "u", "quoted pw"},
        {"USER=\"a#b\"\n", "a\\#b\t*\tpw\n", "a#b", "pw"},
        {"USER=u\n", "\"u\" * pw \n", "u", "pw"},
        // The longest account, every byte a "#": 510 bytes escaped.
        {"USER=" + escapedHashes + "\n", escapedHashes + "\t*\tpw\n", std::string(255, '#'), "pw"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conf + c.secrets);
        txmtest::WriteFile(TERV_PPPOE_CONF_FILE, "ETH=eth0\n" + c.conf);
        // Another account comes first, so taking the first line without comparing names would
        // return "nope".
        txmtest::WriteFile(TERV_PPPOE_SECRETS_FILE, "other\t*\tnope\n" + c.secrets, 0600);
        TERV_PPPOE_CONF read{};
        ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
        EXPECT_EQ(read.user, c.user);
        EXPECT_EQ(read.password, c.password);
    }
}

TEST_F(Pppoe, LineBreaksInTheAccountAndAShellWordAsAdapterAreRefusedBeforeAnyFileIsWritten)
{
    // Taken once, before all the refusals, and compared at the very end, so a write by any one of
    // them is noticed.
    auto before = txmtest::SnapshotTree({"/etc"});
    for (auto [user, password] : {std::pair{"u\nbad", "pw"}, std::pair{"u", "pw\nevil\t*\tpw"},
                                  std::pair{"u\r", "pw"}}) {
        TERV_PPPOE_CONF conf = Account(user, password);
        EXPECT_EQ(TERVServicePPPoESet(&conf), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // The adapter is written unquoted into the file the shell sources.
    for (const char *eth : {"eth0;touch /tmp/p", "$(touch /tmp/p)", "`touch /tmp/p`", "eth0 x", "-i"}) {
        SCOPED_TRACE(eth);
        TERV_PPPOE_CONF conf = Account("u", "pw");
        // The last adapter, "-i", has no shell character in it; a leading dash is enough for a
        // refusal.
        snprintf(conf.eth, sizeof conf.eth, "%s", eth);
        EXPECT_EQ(TERVServicePPPoESet(&conf), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // What would not read back: no adapter, a password without an account,
    // and fields that fill their whole size without a NUL.
    TERV_PPPOE_CONF conf = Account("u", "pw");
    conf.eth[0] = '\0';
    TERV_PPPOE_CONF noUser = Account("", "pw");
    TERV_PPPOE_CONF fullEth = Account("u", "pw");
    // Overwrites the terminating NUL too, so the setter has to look for the end of the string
    // within the size of the field.
    memset(fullEth.eth, 'e', sizeof fullEth.eth);
    TERV_PPPOE_CONF fullUser = Account("u", "pw");
    memset(fullUser.user, 'u', sizeof fullUser.user);
    TERV_PPPOE_CONF fullPassword = Account("u", "pw");
    memset(fullPassword.password, 'p', sizeof fullPassword.password);
    for (TERV_PPPOE_CONF *c : {&conf, &noUser, &fullEth, &fullUser, &fullPassword}) {
        // The refusals above left this same error code behind; clearing it makes each call prove
        // that it sets the code itself.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVServicePPPoESet(c), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVServicePPPoESet(nullptr), -1);
    EXPECT_EQ(txmtest::SnapshotTree({"/etc"}), before);
}

// A start tool that exits 19 has that status returned as it is, while exit 1 becomes -1. In both
// cases the key goes back to "no".
TEST_F(Pppoe, SwitchRunsTheToolsAndPutsTheKeyBackOnFailure)
{
    struct Case {
        int on;
        int status;  // of the tool
        int result;
        const char *enabled;
        std::string tool;
    };
    const Case cases[] = {
        {1, 0, 0, "yes", kStart},
        {1, 19, 19, "no", kStart},
        {1, 1, -1, "no", kStart},
        {0, 1, 0, "no", kStop},  // stopping never fails on the tool's status
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.on) + " " + std::to_string(c.status));
        // Starts from the opposite of what is asked for, so a successful switch has to change the
        // key.
        txmtest::WriteFile("/etc/tervinfo.conf", c.on == 1 ? "pppoe_enable=\"no\"\n" : "pppoe_enable=\"yes\"\n");
        // Drops the exit status set for the previous row, which could otherwise still apply to the
        // same tool.
        txmtest::ClearStandInAnswers();
        txmtest::ClearStandInCalls();
        txmtest::AnswerStandIn(c.tool, {}, {{.status = c.status}});
        EXPECT_EQ(TERVServicePPPoEEnable(c.on), c.result);
        EXPECT_EQ(Enabled(), c.enabled);
        auto calls = txmtest::StandInCalls();
        // One call in total also means that a failed start does not go on to run the stop tool.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, c.tool);
        EXPECT_TRUE(calls[0].args.empty());
    }
    EXPECT_EQ(TERVServicePPPoEEnable(2), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// The result is 1 only when the switch is on and the link runs. A running link is stopped when the
// switch says "no", but left alone when the key was never set. Only the repairing call changes the
// key, and only for a link that is enabled but idle.
TEST_F(Pppoe, StateTestStopsAStrayLinkAndRepairsTheSwitch)
{
    struct Case {
        const char *name;
        const char *settings;
        bool linkRuns;
        int repair;
        int result;
        bool stopped;
        const char *enabledAfter;
    };
    const Case cases[] = {
        {"disabled while the link runs", "pppoe_enable=\"no\"\n", true, 0, 0, true, "no"},
        {"disabled and idle", "pppoe_enable=\"NO\"\n", false, 0, 0, false, "NO"},
        {"enabled and running", "pppoe_enable=\"Yes\"\n", true, 1, 1, false, "Yes"},
        {"enabled, idle, no repair", "pppoe_enable=\"yes\"\n", false, 0, 0, false, "yes"},
        {"enabled, idle, repaired", "pppoe_enable=\"yes\"\n", false, 1, 0, false, "no"},
        {"never set", "", true, 1, 0, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile("/etc/tervinfo.conf", c.settings);
        txmtest::ClearStandInCalls();
        // Declared inside the loop so the daemon ends with its row, and the idle rows do not find
        // a link left running.
        std::unique_ptr<txmtest::StandInDaemon> link;
        if (c.linkRuns) {
            link = std::make_unique<txmtest::StandInDaemon>(
                std::vector<std::string>{"/bin/sh", "/usr/sbin/adsl-connect"}, "/var/run/adsl.pid");
        }
        // The repairing rows go through the check call; the others ask for the state with 0.
        EXPECT_EQ(c.repair != 0 ? TERVServicePPPoECheck() : TERVServicePPPoEIsConnected(0), c.result);
        EXPECT_EQ(txmtest::StandInCalls(kStop).size(), c.stopped ? 1u : 0u);
        // "NO" and "Yes" must keep their spelling: the key is read without regard to case, but not
        // rewritten in passing.
        EXPECT_EQ(Enabled(), c.enabledAfter);
    }
    txmtest::RemoveAll("/etc/tervinfo.conf");
    // A missing settings file is an error, unlike a missing key, which counts as not connected.
    EXPECT_EQ(TERVServicePPPoEIsConnected(0), -1);
}

}  // namespace

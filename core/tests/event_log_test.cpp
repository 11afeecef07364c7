// The event log: sentences from the events file, the syslog frame, forwarding on a high-availability pair.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_event_log_listener.h"
#include "txm_ha_library.h"
#include "txm_test.h"

namespace {

constexpr const char *kEvents = "/usr/terv/tervsdk/texts/enu/events";

// A key is the full id in hexadecimal, filed under a section whose low digits are zeros:
// 0x11300005 is "11300005" in "[11300000]", and 0x1000ABC is "1000ABC" in "[1000000]".
constexpr const char *kEventsText =
    "[0]\n"
    "5=Low event @1.\n"
    "ABC=Hex key @1.\n"
    "[11300000]\n"
    "11300005=User [@1] was created by @2.\n"
    "11300006=@1@1@1\n"
    "11300007=Odd @5, @x and @\n"
    "11300008=\n"
    "11300009=Share [@1] on [@2] [@3] [@4].\n"
    "[1000000]\n"
    "1000ABC=In group 1.\n";

// The returned text is owned by the caller, so it is held by a freeing pointer and copied out. A
// null result becomes nullopt, which keeps "no sentence" apart from an empty one.
std::optional<std::string> Text(unsigned id, const char *d1 = nullptr, const char *d2 = nullptr,
                                const char *d3 = nullptr, const char *d4 = nullptr)
{
    tlibc::HeapPtr<char> text(TERVLogEventTextGet(id, "enu", d1, d2, d3, d4));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

int SyslogCount(const std::string &text)
{
    // Counts entries that contain the text, so two hits in one message still add one.
    int n = 0;
    for (const auto &e : txmtest::SyslogEntries()) n += e.message.find(text) != std::string::npos;
    return n;
}

using txmtest::SyslogListener;

class EventLog : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile(kEvents, kEventsText);
        // Without USERNAME the sentence is logged under SYSTEM, which the expected frames rely on.
        unsetenv("USERNAME");
    }
};

TEST_F(EventLog, SentenceWithDetailsFromTheEventsSection)
{
    struct Case {
        unsigned id;
        std::vector<const char *> details;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {0x11300005, {"alice", "admin"}, "User [alice] was created by admin."},
        // A null or empty detail leaves its placeholder.
        {0x11300005, {"alice", nullptr}, "User [alice] was created by @2."},
        {0x11300005, {"alice", ""}, "User [alice] was created by @2."},
        {0x11300009, {"a", "b", "c", "d"}, "Share [a] on [b] [c] [d]."},
        {0x11300007, {"x", "y", "z", "w"}, "Odd @5, @x and @"},
        // Below 0x100000 the section is "0"; keys are upper-case hexadecimal.
        {0x5, {"low"}, "Low event low."},
        {0xABC, {"up"}, "Hex key up."},
        {0x1000ABC, {}, "In group 1."},
        // Room for one copy of each detail: a repeated one is cut.
        {0x11300006, {"abcdef"}, "abcdefabcdef"},
        {0x11300008, {}, std::nullopt},
        {0x11300004, {}, std::nullopt},
        {0x22300001, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        // Starting with all four null means that a case with fewer details leaves the rest of its
        // placeholders unfilled. The "@1@1@1" case has room for its 6 characters plus one
        // 6-character detail, 12 in all, so the third copy is lost.
        const char *d[4] = {};
        for (size_t i = 0; i < c.details.size(); ++i) d[i] = c.details[i];
        EXPECT_EQ(Text(c.id, d[0], d[1], d[2], d[3]), c.want);
    }
}

TEST_F(EventLog, TextsAreCachedForTheProcess)
{
    EXPECT_EQ(Text(0x11300005, "a", "b"), "User [a] was created by b.");
    EXPECT_FALSE(Text(0x11300004));
    EXPECT_FALSE(Text(0x11300004));
    // Two failed lookups give one message, because the miss itself is remembered after the first.
    EXPECT_EQ(SyslogCount("event 11300004 not found in 11300000"), 1);

    // Once loaded, neither a sentence nor a missing key is read again.
    txmtest::WriteFile(kEvents, "[11300000]\n11300005=Changed.\n11300004=Added.\n");
    EXPECT_EQ(Text(0x11300005, "a", "b"), "User [a] was created by b.");
    EXPECT_FALSE(Text(0x11300004));

    // A section that is not in the file is reported, not cached.
    EXPECT_FALSE(Text(0x22300001));
    EXPECT_EQ(SyslogCount(std::string("section 22300000 not found in ") + kEvents), 1);
    // The empty sentence is no sentence, and says nothing.
    EXPECT_FALSE(Text(0x11300008));
    EXPECT_EQ(SyslogCount("11300008"), 0);
}

TEST_F(EventLog, TimeStrIsLocalTime)
{
    // The result is in local time, so the zone is fixed first; tzset makes the change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(TERVLogTimeStr(0), "1970/01/01 00:00:00");
    EXPECT_STREQ(TERVLogTimeStr(1700000000), "2023/11/14 22:13:20");
}

TEST_F(EventLog, FrameIsPriorityTimeTagUserAndSentenceInExactly1024Bytes)
{
    struct Case {
        int type, level;
        std::string head;  // priority, then the tag after the time
        std::string tag;
    };
    // The priority is facility times eight plus severity: level 1 gives 1 * 8 + 6 = 14, level 2
    // gives 12 and level 3 gives 11. An unknown type or level is still sent, with an empty tag and
    // priority 7.
    const Case cases[] = {
        {1, 1, "<14>", "System"}, {2, 3, "<11>", "System"},           {3, 2, "<12>", "Connection"},
        {4, 1, "<14>", "CurrentConnection"}, {5, 2, "<12>", "Backup"}, {6, 3, "<11>", "UsbCopy"},
        {7, 1, "<14>", "NetworkBackup"},     {9, 7, "<7>", ""},  // no such type or level
    };
    SyslogListener daemon;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.level);
        ASSERT_EQ(TERVLogSet1(c.type, c.level, 0x11300005, "alice", "admin", nullptr, nullptr), 0);
        std::string frame = daemon.Take();
        ASSERT_EQ(frame.size(), 1024u);
        // The conversion stops at the first zero byte; the check after it proves that the rest of
        // the 1024 bytes is zero padding.
        std::string text(frame.c_str());
        EXPECT_EQ(frame.find_first_not_of('\0', text.size()), std::string::npos);
        EXPECT_TRUE(std::regex_match(text, std::regex(c.head + R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d )" + c.tag +
                                                      " SYSTEM:\tUser \\[alice\\] was created by admin\\.")))
            << text;
    }
}

TEST_F(EventLog, SetTurnsEmptyDetailsIntoBlanksAndNamesTheUser)
{
    SyslogListener daemon;
    setenv("USERNAME", "bob", 1);
    // An empty detail becomes a blank here, while a null one leaves "@3" standing. The text
    // function called directly keeps the placeholder for both.
    ASSERT_EQ(TERVLogSet1(1, 1, 0x11300009, "docs", "", nullptr, "x"), 0);
    std::string text(daemon.Take().c_str());
    EXPECT_NE(text.find(" System bob:\tShare [docs] on [ ] [@3] [x]."), std::string::npos) << text;

    // A long sentence is cut to 1023 characters; the frame stays 1024 bytes.
    std::string longName(2000, 'n');
    // The last byte stays zero: 1023 characters and a terminator fill the frame exactly.
    ASSERT_EQ(TERVLogSet1(1, 1, 0x11300005, longName.c_str(), "x", nullptr, nullptr), 0);
    std::string frame = daemon.Take();
    ASSERT_EQ(frame.size(), 1024u);
    EXPECT_EQ(strlen(frame.c_str()), 1023u);
}

TEST_F(EventLog, FailuresToConvertOrSend)
{
    // No daemon listening.
    EXPECT_EQ(TERVLogSet1(1, 1, 0x11300005, "a", "b", nullptr, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Error connecting to target server: "));
    EXPECT_TRUE(txmtest::SyslogContains("Fail to send syslog to remote server."));

    SyslogListener daemon;
    // The id has no sentence, so the call gives up before connecting, which the last check
    // confirms.
    EXPECT_EQ(TERVLogSet1(1, 1, 0x11300004, "a", "b", nullptr, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Fail to convert event key."));
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVLogSyslogSend(1, 1, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(daemon.Take(), "(no connection)");  // neither sent anything
}

TEST_F(EventLog, SocketWriterChecksTheRecordAndSurvivesAClosedReader)
{
    char timeText[] = "2024-01-02T03:04:05";
    char tag[] = "System";
    char message[] = "SYSTEM:\thello";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);

    // Only the message is at fault here: the record further down also has a null fourth field and
    // gets as far as the write. The peer is still open, so the failure comes from the check and
    // not from the socket.
    TERV_SYSLOG_RECORD missing{1, 6, timeText, nullptr, tag, nullptr};
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVLogSyslogSocketWrite(sv[0], &missing), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // A reader that went away is a failure, not SIGPIPE.
    close(sv[1]);
    TERV_SYSLOG_RECORD record{1, 6, timeText, nullptr, tag, message};
    EXPECT_EQ(TERVLogSyslogSocketWrite(sv[0], &record), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Fail to send syslog message to socket: Broken pipe"));
    close(sv[0]);
}

// Adds the marker file that turns forwarding on. The base set-up must run as well, or there would
// be no events file to take sentences from.
class EventLogHa : public EventLog {
protected:
    void SetUp() override
    {
        EventLog::SetUp();
        txmtest::WriteFile("/tmp/.ha.running", "");
    }
};

TEST_F(EventLogHa, ForwardsByTheNodeRole)
{
    struct Case {
        const char *role;
        std::vector<std::string> calls;
    };
    // Role 1 writes to the local database, 2 sends to the other node, 3 does both in that order
    // and 4 does neither. The library's path set-up is called anew before each other call.
    const Case cases[] = {
        {"1", {"HAEnvPathInit", "HANodeRoleGet", "HAEnvPathInit", "HALogMessageWrite"}},
        {"2", {"HAEnvPathInit", "HANodeRoleGet", "HAEnvPathInit", "HALogMessageSend"}},
        {"3",
         {"HAEnvPathInit", "HANodeRoleGet", "HAEnvPathInit", "HALogMessageWrite", "HAEnvPathInit",
          "HALogMessageSend"}},
        {"4", {"HAEnvPathInit", "HANodeRoleGet"}},
    };
    SyslogListener daemon;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.role);
        // The library is placed again with another role in each round, and the role is asked for
        // on each event, so the change is seen within one process.
        txmtest::PlaceHaLibrary({{"HANodeRoleGet", c.role}});
        EXPECT_EQ(TERVLogSet1(5, 2, 0x11300005, "alice", "admin", nullptr, nullptr), 0);
        EXPECT_EQ(txmtest::HaCallSymbols(), c.calls);
        for (const auto &call : txmtest::HaCalls()) {
            // Only the two message calls carry the event, as type, level, finished sentence and
            // user.
            if (call.symbol.rfind("HALogMessage", 0) != 0) continue;
            EXPECT_EQ(call.args, (std::vector<std::string>{"5", "2", "User [alice] was created by admin.", "SYSTEM"}));
        }
        // Takes this round's local frame, so that none is waiting when the next round sends.
        daemon.Take();
    }
}

TEST_F(EventLogHa, ForwardsWithoutTheDaemonAndReportsFailures)
{
    // With role 3 a failed write does not stop the send, which is still the last call made, yet
    // the event as a whole reports -1.
    txmtest::PlaceHaLibrary({{"HANodeRoleGet", "3"}, {"HALogMessageWrite", "-1"}});
    EXPECT_EQ(TERVLogSet1(1, 1, 0x11300005, "a", "b", nullptr, nullptr), -1);
    EXPECT_EQ(txmtest::HaCallSymbols().back(), "HALogMessageSend");
    EXPECT_TRUE(txmtest::SyslogContains("Failed to write syslog to database."));
    // This must be checked before the second half, which logs that very message.
    EXPECT_FALSE(txmtest::SyslogContains("Failed to send syslog to remote node."));

    SyslogListener daemon;
    // Whatever negative value the library gives, here -3, the caller sees -1.
    txmtest::PlaceHaLibrary({{"HANodeRoleGet", "2"}, {"HALogMessageSend", "-3"}});
    EXPECT_EQ(TERVLogSet1(1, 1, 0x11300005, "a", "b", nullptr, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to send syslog to remote node."));
    EXPECT_EQ(daemon.Take().size(), 1024u);  // the local entry went out all the same
}

TEST_F(EventLog, NothingIsForwardedWhenHighAvailabilityIsOff)
{
    // Role 3 would forward both ways, so an empty call list shows that the missing marker stops
    // the library from being asked even for its role. The event itself still succeeds, and a
    // marker for the off state is left behind.
    txmtest::PlaceHaLibrary({{"HANodeRoleGet", "3"}});
    SyslogListener daemon;
    EXPECT_EQ(TERVLogSet1(1, 1, 0x11300005, "a", "b", nullptr, nullptr), 0);
    EXPECT_TRUE(txmtest::HaCalls().empty());
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/.ha.not.running"));
}

}  // namespace

// Conversion of the old event log record files into the text logs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "err_messages.h"
#include "txm_test.h"
#include "updt_event_log_convert.h"

namespace {

// Builds old binary log records byte by byte and checks the text the converter makes of them,
// first one body at a time through a memory stream, then as whole ring files in /var/log. The
// small helpers nest: number fields form a body, a length goes in front to make a frame, and
// frames form the area behind the file's ring header. Event numbers are turned into sentences
// through the events file, which the fixture writes before each test. Offsets in the ring header
// count from the start of the file, so expected positions start at 16.
const std::string kEvents = "/usr/terv/tervsdk/texts/enu/events";
constexpr uint32_t kLogin = 0x11100001;     // "User [@1] logged in from [@2]."
constexpr uint32_t kStarted = 0x11100002;   // no placeholders
constexpr uint32_t kUnknown = 0x11100009;
constexpr uint32_t kT0 = 1300000000;

void WriteEvents()
{
    // The keys are the event constants in hexadecimal without their prefix: 0x11100001 is found as
    // "11100001". The unknown event's number is left out on purpose, so its lookup fails.
    txmtest::WriteFile(kEvents,
                       "[11100000]\n"
                       "11100001=User [@1] logged in from [@2].\n"
                       "11100002=System started.\n");
}

std::string Le16(unsigned v)
{
    // Low byte first: 49 becomes the bytes 0x31 0x00.
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)};
}

std::string Le32(uint32_t v)
{
    // Low half first, so the four bytes run from least to most significant: 0x11100001 becomes 01
    // 00 10 11.
    return Le16(v & 0xffff) + Le16(v >> 16);
}

// The fields of one record before encoding; the text lengths are not stored but derived when the
// body is built. The first text is carried in the record but never shows up in the converted line.
struct OldRecord {
    unsigned level;
    uint32_t time;
    uint32_t event;
    std::string user = "";
    std::string d1 = "", d2 = "", d3 = "", d4 = "";
    std::string first = "ignored";
};

std::string Body(const OldRecord &r)
{
    // The fixed header takes 22 bytes: level at 0, time at 2, the lengths of the first text and
    // the user at 6 and 8, the event at 10, and the four detail lengths at 14, 16, 18 and 20. The
    // texts follow without separators, so one wrong length shifts those behind it.
    return Le16(r.level) + Le32(r.time) + Le16(r.first.size()) + Le16(r.user.size()) + Le32(r.event) +
           Le16(r.d1.size()) + Le16(r.d2.size()) + Le16(r.d3.size()) + Le16(r.d4.size()) + r.first + r.user + r.d1 +
           r.d2 + r.d3 + r.d4;
}

// The body behind its length field, which counts itself.
std::string Framed(const std::string &body)
{
    // The login record's body is 22 + 7 + 5 + 5 + 8 = 47 bytes, so its length field says 49.
    return Le16(body.size() + 2) + body;
}

// The old file: 8 unused bytes, the ring's start and end, then the area
// that begins at offset 16.
std::string OldLog(uint32_t start, uint32_t end, const std::string &area)
{
    return std::string(8, 'x') + Le32(start) + Le32(end) + area;
}

std::string Time(uint32_t t)
{
    // Uses local time, as the converted lines do, so the expected text follows the time zone the
    // test runs in.
    time_t when = t;
    struct tm tm {};
    localtime_r(&when, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
}

std::string Convert(const std::string &body)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    EXPECT_EQ(UpdateLogConvertFile(out, reinterpret_cast<const unsigned char *>(body.data()), body.size()), 0);
    // The stream must be closed before the buffer is used: only a flush or close sets the pointer
    // and size. The buffer then belongs to the caller and has to be freed.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// The three levels cover the mapping: 3 becomes "err", 2 becomes "warning", and another value,
// here 7, becomes "info".
const OldRecord kLoginRecord{3, kT0, kLogin, "admin", "admin", "10.0.0.7"};
const OldRecord kStartRecord{2, kT0 + 60, kStarted, "SYSTEM"};
const OldRecord kInfoRecord{7, kT0 + 120, kLogin, "bob", "bob", "10.0.0.8"};

class EventLogConvert : public testing::Test {
protected:
    void SetUp() override
    {
        WriteEvents();
        txmtest::MakeDirs("/var/log");
        txmtest::SyslogClear();
    }
};

TEST_F(EventLogConvert, RecordBecomesOneTextLine)
{
    struct Case {
        const char *name;
        std::string body;
        std::string line;
    };
    OldRecord emptyDetail = kLoginRecord;
    emptyDetail.d2.clear();
    OldRecord unknown = kStartRecord;
    unknown.event = kUnknown;
    std::string overlong = Body(kLoginRecord);
    // Byte 14 is the low byte of detail 1's length. With 50 in it the record claims 22 + 7 + 5 +
    // 50 + 8 = 92 bytes, but the body has 47.
    overlong[14] = 50;  // detail 1 runs past the body
    const std::string good = Body(kLoginRecord);
    // A body that cannot be converted writes nothing and still returns 0, which the helper checks.
    // The short one has 21 bytes, one less than the header; the cut one lacks just the last byte
    // of its texts.
    const Case cases[] = {
        {"error level", good, "err\t" + Time(kT0) + "\tadmin:\tUser [admin] logged in from [10.0.0.7].\n"},
        {"warning level", Body(kStartRecord), "warning\t" + Time(kT0 + 60) + "\tSYSTEM:\tSystem started.\n"},
        {"other level", Body(kInfoRecord), "info\t" + Time(kT0 + 120) + "\tbob:\tUser [bob] logged in from [10.0.0.8].\n"},
        {"empty detail keeps its placeholder", Body(emptyDetail),
         "err\t" + Time(kT0) + "\tadmin:\tUser [admin] logged in from [@2].\n"},
        {"texts beyond the body", overlong, ""},
        {"body shorter than its header", good.substr(0, 21), ""},
        {"body cut inside its texts", good.substr(0, good.size() - 1), ""},
        {"unknown event", Body(unknown), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert(c.body), c.line);
    }
}

TEST_F(EventLogConvert, OldFilesBecomeTextLogsAndAreRemoved)
{
    struct Case {
        const char *name;
        std::string file;
        std::string lines;
    };
    const std::string a = Framed(Body(kLoginRecord));
    const std::string b = Framed(Body(kStartRecord));
    const std::string c3 = Framed(Body(kInfoRecord));
    std::string bad = Body(kStartRecord);
    // Only the detail length inside the body is spoiled. The frame's own length stays right, so
    // the reader can step over this record and find the next one.
    bad[14] = 100;
    const std::string lineA = "err\t" + Time(kT0) + "\tadmin:\tUser [admin] logged in from [10.0.0.7].\n";
    const std::string lineB = "warning\t" + Time(kT0 + 60) + "\tSYSTEM:\tSystem started.\n";
    const std::string lineC = "info\t" + Time(kT0 + 120) + "\tbob:\tUser [bob] logged in from [10.0.0.8].\n";
    const uint32_t area = 16;
    // Space the ring has freed between its newest and its oldest record.
    const std::string gap = Framed(Body(kStartRecord)).substr(0, 12);
    // In the wrapped case the frames are 45 (c3), 12 (gap), 49 (a) and 37 (b) bytes. Start is 16 +
    // 45 + 12 = 73 and end is 16 + 45 = 61; as end lies before start, reading goes from 73 to the
    // end of the file and then from 16 to 61, giving A, B, C. Equal offsets mean an empty ring,
    // not a full one. A length below 2 cannot cover its own field, so it ends the stretch being
    // read.
    const Case cases[] = {
        {"in order", OldLog(area, area + a.size() + b.size(), a + b), lineA + lineB},
        {"start equals end", OldLog(area, area, a + b), ""},
        // Records past the end are not the ring's.
        {"end before the last record", OldLog(area, area + a.size(), a + b), lineA},
        // The oldest records run to the end of the file, then the ring goes on at 16.
        {"wrapped", OldLog(area + c3.size() + gap.size(), area + c3.size(), c3 + gap + a + b), lineA + lineB + lineC},
        {"wrapped with a zero tail",
         OldLog(area + c3.size() + gap.size(), area + c3.size(), c3 + gap + a + b + std::string(6, '\0')),
         lineA + lineB + lineC},
        {"wrapped, nothing after the ring's start", OldLog(area + gap.size(), area, gap + a), lineA},
        {"bad record skipped", OldLog(area, area + a.size() + bad.size() + 2 + b.size(), a + Framed(bad) + b),
         lineA + lineB},
        {"length of one ends the ring", OldLog(area, area + 100, a + Le16(1) + b), lineA},
        {"record cut by the end of the file", OldLog(area, area + 200, a + b.substr(0, 10)), lineA},
        {"no ring header", "short", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        txmtest::WriteFile("/var/log/tervsys.log", c.file);
        EXPECT_EQ(UpdateSyslogToLogDir(), 0);
        // An exact match, although the cases share one output path: a new log replaces the
        // previous one and is not appended to it.
        EXPECT_EQ(txmtest::ReadFile("/var/log/tervlog/tervsys.log"), c.lines);
        EXPECT_FALSE(tlibc::ExistsNoFollow("/var/log/tervsys.log"));
        EXPECT_EQ(ErrMessages(),
                  std::vector<std::string>{"Log Convert /var/log/tervsys.log to /var/log/tervlog/tervsys.log"});
    }
    struct stat st {};
    ASSERT_EQ(stat("/var/log/tervlog", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(EventLogConvert, EveryOldLogIsConvertedAndAFailedOneKept)
{
    // The order matters: the messages are compared as one list, so the logs must be converted in
    // this sequence.
    const std::string names[] = {"tervsys", "tervconn", "tervbackup", "tervcopy", "tervnetbkp", "tervsur"};
    const std::string a = Framed(Body(kLoginRecord));
    for (const auto &n : names) txmtest::WriteFile("/var/log/" + n + ".log", OldLog(16, 16 + a.size(), a));
    // A new file that cannot be created leaves its old log where it was.
    txmtest::MakeDirs("/var/log/tervlog/tervbackup.log");
    // An old file of a new one is replaced.
    txmtest::WriteFile("/var/log/tervlog/tervsur.log", "stale\n");

    EXPECT_EQ(UpdateSyslogToLogDir(), 0);
    const std::string line = "err\t" + Time(kT0) + "\tadmin:\tUser [admin] logged in from [10.0.0.7].\n";
    std::vector<std::string> logged;
    for (const auto &n : names) {
        SCOPED_TRACE(n);
        logged.push_back("Log Convert /var/log/" + n + ".log to /var/log/tervlog/" + n + ".log");
        if (n == "tervbackup") {
            logged.push_back("output log file open failed [21]");
            EXPECT_TRUE(tlibc::ExistsNoFollow("/var/log/tervbackup.log"));
            continue;
        }
        EXPECT_EQ(txmtest::ReadFile("/var/log/tervlog/" + n + ".log"), line);
        EXPECT_FALSE(tlibc::ExistsNoFollow("/var/log/" + n + ".log"));
    }
    // Three logs come after the failed one in the list, so this also shows that one failure does
    // not stop the rest.
    EXPECT_EQ(ErrMessages(), logged);

    // Nothing left to convert.
    txmtest::SyslogClear();
    // The second run tries just the log that was kept. Old logs that no longer exist are passed
    // over without a message.
    EXPECT_EQ(UpdateSyslogToLogDir(), 0);
    EXPECT_EQ(ErrMessages(), (std::vector<std::string>{
                                 "Log Convert /var/log/tervbackup.log to /var/log/tervlog/tervbackup.log",
                                 "output log file open failed [21]"}));
}

TEST_F(EventLogConvert, OldLogIsKeptWhenItsTextLogCannotBeWritten)
{
    std::string area;
    // The 400 frames of 49 bytes become 400 lines of 71 characters, about 28 KB of text, so the
    // output does not simply fit in a small stream buffer.
    for (int i = 0; i < 400; ++i) area += Framed(Body(kLoginRecord));
    const std::string old = OldLog(16, 16 + area.size(), area);
    txmtest::WriteFile("/var/log/tervsys.log", old);
    txmtest::MountTmpfs("/var/log/tervlog", 64);
    // Filled after mounting, so the new log can be opened but its data finds no room. The failure
    // is then ENOSPC, the 28 in the message, and the old log must stay byte for byte.
    txmtest::FillFileSystem("/var/log/tervlog");

    EXPECT_EQ(UpdateSyslogToLogDir(), 0);
    EXPECT_EQ(txmtest::ReadFile("/var/log/tervsys.log"), old);
    auto lines = ErrMessages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "output log file write failed [28]");
}

TEST_F(EventLogConvert, FolderThatCannotBeMadeFails)
{
    // A plain file takes the folder's name, so the folder cannot be made. Unlike a single failed
    // log this fails the whole step, before the old log is touched.
    txmtest::WriteFile("/var/log/tervlog", "");
    txmtest::WriteFile("/var/log/tervsys.log", OldLog(16, 16, ""));
    EXPECT_EQ(UpdateSyslogToLogDir(), -1);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/var/log/tervsys.log"));
}

}  // namespace

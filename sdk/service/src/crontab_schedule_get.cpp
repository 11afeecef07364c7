// Reading a crontab schedule back from its line.
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_crontab.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// Turns the crontab line of a given command back into a schedule structure. The line is looked up
// by its command, then a small scanner cuts it into minute, hour, weekday and command. The weekday
// text becomes a bit mask, and the hour text becomes a start, an end and an interval, from which
// the runs per day are computed. The scanner remembers its first mismatch and ignores later steps,
// so the reader checks for missing fields once, at the end.
constexpr int kFieldMax = 19;  // hour and day-of-week texts

// Scans the line as scanf does "%d\t%s\t*\t*\t%s\troot\t%s": blanks in the
// format match any run of blanks (or none), a "%s" field ends at the first
// blank, and scanning stops at the first directive that does not fit. A
// field longer than its buffer makes the line unreadable (false).
class LineScanner {
public:
    explicit LineScanner(const char *line) : p_(line) {}

    bool Failed() const { return stopped_; }

    void Blanks()
    {
        while (isspace(static_cast<unsigned char>(*p_))) ++p_;
    }
    void Int(int *out)
    {
        if (stopped_) return;
        Blanks();
        char *end = nullptr;
        long v = strtol(p_, &end, 10);
        // No digits were consumed, so the output keeps its old value and the scan ends here.
        if (end == p_) {
            stopped_ = true;
            return;
        }
        *out = static_cast<int>(v);
        p_ = end;
    }
    // Skips no blanks itself, so callers call Blanks() before it.
    void Literal(const char *text)
    {
        if (stopped_) return;
        size_t n = strlen(text);
        if (strncmp(p_, text, n) != 0) {
            stopped_ = true;
            return;
        }
        p_ += n;
    }
    // False when the word is longer than max.
    bool Word(char *out, size_t max)
    {
        // False is kept for a word that is too long. A stopped scan or a missing word gives true
        // and leaves the output untouched, which the caller notices by its empty buffer.
        if (stopped_) return true;
        Blanks();
        const char *start = p_;
        while (*p_ != '\0' && !isspace(static_cast<unsigned char>(*p_))) ++p_;
        size_t len = static_cast<size_t>(p_ - start);
        if (len == 0) {
            stopped_ = true;
            return true;
        }
        // The output needs max + 1 bytes, the last one for the terminator.
        if (len > max) return false;
        memcpy(out, start, len);
        out[len] = '\0';
        return true;
    }

private:
    const char *p_;
    bool stopped_ = false;
};

// The weekday mask of a day-of-week text; -1 when the pieces cannot be had.
int WeekdayMask(const char *text)
{
    // 127 has bits 0 to 6 set, one for each day.
    if (strcmp(text, "*") == 0) return 127;
    tlibc::SzList pieces(TLIBCSzListAlloc(512));
    if (pieces.p == nullptr) return -1;
    int n = TLIBCStrTok(text, ",", &pieces.p);
    if (n < 0) return -1;
    int mask = 0;
    for (int i = 0; i < n; ++i) {
        int day = atoi(TLIBCSzListGet(pieces.p, i));
        if (day >= 0 && day <= 6) {
            // Bit 0 stands for day 0: "1,3,5" gives 2 + 8 + 32 = 42.
            mask |= 1 << day;
        } else if (day != 7) {
            syslog(LOG_ERR, "%s(%d): wday field exceeded. : %d", "TERVScheduleGet", __LINE__, day);
        }
    }
    return mask;
}

}  // namespace

// Returns 1 when a schedule was read, 0 when no line matches the command, and -1 on failure.
// Minute and command go straight into the caller's structure during the scan, so after -1 it may
// be partly filled.
int TERVScheduleGet(const char *szCommand, TERVSCHEDULE *pSchedule)
{
    if (szCommand == nullptr || pSchedule == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char line[1024] = {};
    int found = TLIBCFileGetLine(TERV_CRONTAB_FILE, szCommand, line, sizeof line, 0);
    if (found < 0) {
        syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", "TERVScheduleGet", __LINE__);
        return -1;
    }
    if (found == 0) return 0;

    // Zeroed so that a field the scan never reached is still empty at the check below.
    char hour[kFieldMax + 1] = {}, wday[kFieldMax + 1] = {};
    LineScanner scan(line);
    scan.Int(&pSchedule->minute);
    bool fits = scan.Word(hour, kFieldMax);
    scan.Blanks();
    scan.Literal("*");
    scan.Blanks();
    scan.Literal("*");
    fits = fits && scan.Word(wday, kFieldMax);
    scan.Blanks();
    scan.Literal("root");
    fits = fits && scan.Word(pSchedule->command, sizeof pSchedule->command - 1);
    if (!fits) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", "TERVScheduleGet", __LINE__);
        return -1;
    }
    if (hour[0] == '\0' || wday[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        syslog(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", "TERVScheduleGet", __LINE__);
        return -1;
    }

    int mask = WeekdayMask(wday);
    if (mask < 0) return -1;
    pSchedule->weekdays = mask;

    // A range needs both signs: "8-20/4" gives start 8, end 20 and interval 4. Other texts of more
    // than two characters, such as "1,5", are refused.
    if (strchr(hour, '-') != nullptr && strchr(hour, '/') != nullptr) {
        sscanf(hour, "%d-%d/%d", &pSchedule->start_hour, &pSchedule->end_hour, &pSchedule->hour_interval);
    } else if (strlen(hour) > 2) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        syslog(LOG_ERR, "%s(%d): hour field format error. : %s", "TERVScheduleGet", __LINE__, hour);
        return -1;
    } else {
        pSchedule->start_hour = pSchedule->end_hour = atoi(hour);
        pSchedule->hour_interval = 0;
    }
    auto inDay = [](int h) { return h >= 0 && h <= 23; };
    if (!inDay(pSchedule->start_hour) || !inDay(pSchedule->end_hour) || !inDay(pSchedule->hour_interval)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        syslog(LOG_ERR, "%s(%d): hour field exceeded. : ", "TERVScheduleGet", __LINE__);
        return -1;
    }
    // Both ends count: 8-20/4 gives 12 / 4 + 1 = 4 runs, and 9-20/4 gives 11 / 4 + 1 = 3, at 9, 13
    // and 17. Interval 0 is a single run and must be kept away from the division.
    pSchedule->runs_per_day = pSchedule->hour_interval == 0
                                  ? 1
                                  : (pSchedule->end_hour - pSchedule->start_hour) / pSchedule->hour_interval + 1;
    return 1;
}

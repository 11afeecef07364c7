// Dates of the scheduler and the next run of a task.
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <tuple>

#include "tervsched.h"
#include "tlibc_check.h"
#include "tlibc_clock.h"
#include "tlibc_err.h"

namespace {

// Reads, checks and compares the scheduler's dates and works out when a task runs next. FromTm
// converts the C library's counting, with years from 1900 and months from 0, to calendar numbers.
// TERVSchedTaskNextTriggerTimeGet takes today's date, looks for a run still left today, and
// otherwise steps to the next suitable day and lets TERVSchedDateNormalize correct overflowing
// days and months. The result is written as text into the task itself.
void FromTm(const tm &t, TERV_SCHED_DATE *pDate)
{
    pDate->year = t.tm_year + 1900;
    pDate->month = t.tm_mon + 1;
    pDate->day = t.tm_mday;
    pDate->wday = t.tm_wday;
    pDate->hour = t.tm_hour;
    pDate->minute = t.tm_min;
}

int LocalTimeFailed()
{
    TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    syslog(LOG_ERR, "%s:%d localtime failed. %m", TLIBC_SRC_FILE, __LINE__);
    return -1;
}

// Digits and the separator only, within the lengths, with the separators
// after the allowed counts of digits.
bool OnlyDigitsAnd(const char *text, char sep)
{
    for (const char *p = text; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p)) && *p != sep) return false;
    }
    return true;
}

bool Ahead(uint32_t hour, uint32_t minute, const TERV_SCHED_DATE &now)
{
    // Hour and minute form one number, 9:30 being 930. The comparison is strict, so a run due in
    // the current minute no longer counts as ahead.
    return hour * 100 + minute > static_cast<uint32_t>(now.hour * 100 + now.minute);
}

// The first of today's runs still ahead of now.
bool NextSlotToday(const TERV_SCHED_TASK *t, const TERV_SCHED_DATE &now, uint32_t *pHour)
{
    // A last hour before the first run is raised to it, so the first run is still considered.
    uint32_t last = std::max(t->last_work_hour, t->run_hour);
    uint32_t hour = t->run_hour;
    // With a run at 8:30, repeats every 4 hours until 18 and the time now 13:00, 830 and 1230 are
    // past and 1630 is ahead, so the answer is 16.
    for (int slot = 0; slot < 32 && hour <= last; ++slot) {
        if (Ahead(hour, t->run_min, now)) {
            *pHour = hour;
            return true;
        }
        // A repeat of 0 means one run a day. The second test stops when the unsigned sum wraps
        // round.
        if (t->repeat_hour == 0 || hour + t->repeat_hour < hour) break;
        hour += t->repeat_hour;
    }
    return false;
}

bool Marked(const TERV_SCHED_TASK *t, int wday)
{
    // The weekday counts from Sunday as 0, and a character other than '0' marks the day.
    return t->week[wday] != '0';
}

int TriggerFailed(const TERV_SCHED_TASK *t)
{
    syslog(LOG_ERR, "%s:%d get trigger date failed. [%ld] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
           static_cast<long>(t->id), TLIBC_ERR_ARGS);
    return -1;
}

}  // namespace

int TERVSchedDateGetToday(TERV_SCHED_DATE *pDate)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pDate)) return -1;
    time_t now = TLIBCClockNow();
    tm t{};
    if (localtime_r(&now, &t) == nullptr) return LocalTimeFailed();
    FromTm(t, pDate);
    return 0;
}

int TERVSchedDateNormalize(TERV_SCHED_DATE *pDate)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pDate)) return -1;
    tm t{};
    t.tm_year = pDate->year - 1900;
    t.tm_mon = pDate->month - 1;
    t.tm_mday = pDate->day;
    t.tm_hour = pDate->hour;
    t.tm_min = pDate->minute;
    // The system library knows whether summer time applies to the date; a
    // fixed flag would move summer dates by an hour.
    t.tm_isdst = -1;
    // mktime accepts fields out of range and carries them over: 32 January becomes 1 February, and
    // month 13 becomes January of the next year. The weekday is recomputed along the way.
    time_t stamp = mktime(&t);
    tm back{};
    if (stamp == static_cast<time_t>(-1) || localtime_r(&stamp, &back) == nullptr) return LocalTimeFailed();
    FromTm(back, pDate);
    return 0;
}

int TERVSchedDateCompare(const TERV_SCHED_DATE *pDate1, const TERV_SCHED_DATE *pDate2)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pDate1) || !TLIBC_ARG_CHECK(NULL != pDate2)) return -1;
    auto key = [](const TERV_SCHED_DATE *d) {
        // Only year, month and day are compared, in that order; hour, minute and weekday have no
        // influence.
        return std::make_tuple(static_cast<uint32_t>(d->year), static_cast<uint32_t>(d->month),
                               static_cast<uint32_t>(d->day));
    };
    return key(pDate1) < key(pDate2) ? -1 : key(pDate2) < key(pDate1) ? 1 : 0;
}

int TERVSchedDateParse(const char *szDateOrg, TERV_SCHED_DATE *pDate)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szDateOrg) || !TLIBC_ARG_CHECK(NULL != pDate)) return -1;
    size_t len = strlen(szDateOrg);
    const char *first = strchr(szDateOrg, '/');
    const char *second = first ? strchr(first + 1, '/') : nullptr;
    // The year takes four digits and the month one or two, so both "2024/3/7" and "2024/03/07"
    // pass. Values are not checked against the calendar, and a refused text leaves *pDate
    // untouched.
    if (len < 8 || len > 10 || !OnlyDigitsAnd(szDateOrg, '/') || first == nullptr || first - szDateOrg != 4 ||
        second == nullptr || second - first < 2 || second - first > 3 || strchr(second + 1, '/') != nullptr) {
        syslog(LOG_ERR, "%s:%d Bad date format: [%s]", TLIBC_SRC_FILE, __LINE__, szDateOrg);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    pDate->year = static_cast<int32_t>(strtol(szDateOrg, nullptr, 10));
    pDate->month = static_cast<int32_t>(strtol(first + 1, nullptr, 10));
    pDate->day = static_cast<int32_t>(strtol(second + 1, nullptr, 10));
    return 0;
}

int TERVSchedTimeParse(const char *szTimeOrg, TERV_SCHED_DATE *pDate)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szTimeOrg) || !TLIBC_ARG_CHECK(NULL != pDate)) return -1;
    size_t len = strlen(szTimeOrg);
    const char *colon = strchr(szTimeOrg, ':');
    // Accepts one or two digits for the hour, from "9:5" to "23:59" in length. The date fields of
    // *pDate are kept.
    if (len < 3 || len > 5 || !OnlyDigitsAnd(szTimeOrg, ':') || colon == nullptr || colon - szTimeOrg < 1 ||
        colon - szTimeOrg > 2 || strchr(colon + 1, ':') != nullptr) {
        syslog(LOG_ERR, "%s:%d Bad time format: [%s]", TLIBC_SRC_FILE, __LINE__, szTimeOrg);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    pDate->hour = static_cast<int32_t>(strtol(szTimeOrg, nullptr, 10));
    pDate->minute = static_cast<int32_t>(strtol(colon + 1, nullptr, 10));
    return 0;
}

void TERVSchedRandSeed()
{
    static bool seeded = false;
    if (seeded) return;
    seeded = true;
    // Adding the process id gives processes started in the same second different sequences.
    srand(static_cast<unsigned>(TLIBCClockNow() + getpid()));
}

int TERVSchedTaskNextTriggerTimeGet(TERV_SCHED_TASK *pTask)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;
    TERV_SCHED_DATE now{};
    if (TERVSchedDateGetToday(&now) < 0) {
        syslog(LOG_ERR, "%s:%d get date failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return TriggerFailed(pTask);
    }
    const TERV_SCHED_TASK *t = pTask;
    TERV_SCHED_DATE start{};
    start.year = static_cast<int32_t>(t->start_year);
    start.month = static_cast<int32_t>(t->start_month);
    start.day = static_cast<int32_t>(t->start_day);
    // The minute is the same for all runs of a task, so just the hour is passed in.
    auto write = [&](const TERV_SCHED_DATE &d, uint32_t hour) {
        snprintf(pTask->next_trigger_time, sizeof pTask->next_trigger_time, "%04u-%02u-%02u %02u:%02u",
                 static_cast<unsigned>(d.year), static_cast<unsigned>(d.month), static_cast<unsigned>(d.day), hour,
                 t->run_min);
        return 0;
    };
    auto notAvailable = [&]() {
        snprintf(pTask->next_trigger_time, sizeof pTask->next_trigger_time, "N/A");
        return 0;
    };

    bool today = false;
    switch (t->type) {
    case TERV_SCHED_TYPE_ONCE:
    case TERV_SCHED_TYPE_MONTHLY:
    case TERV_SCHED_TYPE_YEARLY: {
        int cmp = TERVSchedDateCompare(&now, &start);
        // Before the start date the first run is on that date. Daily and weekly tasks do not look
        // at it.
        if (cmp < 0) return write(start, t->run_hour);
        if (cmp == 0) today = true;
        else if (t->type == TERV_SCHED_TYPE_ONCE) return notAvailable();
        else if (t->type == TERV_SCHED_TYPE_MONTHLY) today = now.day == start.day;
        else today = now.month == start.month && now.day == start.day;
        break;
    }
    case TERV_SCHED_TYPE_WEEKLY:
        today = Marked(t, now.wday);
        break;
    default:  // daily, and what the type list does not name
        today = true;
        break;
    }
    uint32_t hour = 0;
    // A day that matches is used while it has a run left; otherwise the search below begins after
    // today.
    if (today && NextSlotToday(t, now, &hour)) return write(now, hour);

    TERV_SCHED_DATE next = now;
    switch (t->type) {
    case TERV_SCHED_TYPE_ONCE:
        return notAvailable();
    case TERV_SCHED_TYPE_WEEKLY: {
        // Starts with tomorrow and goes up to 7, the same weekday next week. On a Friday (5) with
        // Monday (1) marked, i stops at 3, since (5 + 3) % 7 is 1.
        int i = 1;
        while (i <= 7 && !Marked(t, (now.wday + i) % 7)) ++i;
        next.day += i;
        break;
    }
    case TERV_SCHED_TYPE_MONTHLY:
        next.day = start.day;
        // Equality moves on as well, because today's runs are already used up. On 20 December with
        // start day 15 this gives month 13, later normalized to 15 January.
        if (now.day >= start.day) next.month += 1;
        break;
    case TERV_SCHED_TYPE_YEARLY:
        next.month = start.month;
        next.day = start.day;
        // On the anniversary itself, once its runs are over, the next one is a year away.
        if (start.month < now.month || (start.month == now.month && start.day <= now.day)) next.year += 1;
        break;
    default:  // daily, and what the type list does not name
        next.day += 1;
        break;
    }
    if (TERVSchedDateNormalize(&next) < 0) {
        syslog(LOG_ERR, "%s:%d date normalization failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return TriggerFailed(pTask);
    }
    // A later day begins with its first run, so the hour carried over from now is not used.
    return write(next, t->run_hour);
}

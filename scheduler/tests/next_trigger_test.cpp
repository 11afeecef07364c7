// Dates, the next run of a task, and sorted task lists.
#include <cstring>
#include <string>
#include <vector>

#include "sched_fixture.h"
#include "tervschedsetter.h"
#include "tlibc_err.h"
#include "txm_clock.h"

namespace {

// Checks the calendar arithmetic and the list sorting without touching stored tasks. Make turns a
// short recurrence into a task, a fixed clock sets the current time, and the next run is compared
// as text. The results depend on the process-wide time zone, so the fixture sets UTC before each
// of its tests and the summer time test sets its own zone. For sorting, List builds a linked list
// whose ids or names reveal the original order, and the test frees it afterwards.
struct Recurrence {
    TERV_SCHED_TYPE type;
    unsigned year, month, day, hour, minute, repeat = 0, last = 0;
    const char *week = "1111111";
};

TERV_SCHED_TASK Make(const Recurrence &r)
{
    // Zeroed first, so fields the recurrence does not cover, such as the state and id, hold 0.
    TERV_SCHED_TASK t{};
    t.type = r.type;
    t.start_year = r.year;
    t.start_month = r.month;
    t.start_day = r.day;
    t.run_hour = r.hour;
    t.run_min = r.minute;
    t.repeat_hour = r.repeat;
    t.last_work_hour = r.last;
    snprintf(t.week, sizeof t.week, "%s", r.week);
    return t;
}

class NextTrigger : public testing::Test {
protected:
    void SetUp() override
    {
        // The C library takes up a changed TZ at tzset, so the two calls belong together.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(NextTrigger, FollowsTheRecurrenceFromNow)
{
    // A run due at the current minute counts as past: at 09:15 a daily 09:15 task goes to the next
    // day. A repeating task goes to its next step, 11:00, and after the last one, 17:00, to 08:00
    // the next day. A day the month lacks rolls over, so the 31st of April becomes 1 May. A
    // one-time task whose moment is over gives "N/A".
    struct Case {
        const char *now;  // 2013-05-10 is a Friday
        Recurrence r;
        const char *next;
    } cases[] = {
        {"2013-05-10 09:15", {TERV_SCHED_TYPE_DAILY, 0, 0, 0, 8, 0, 3, 17}, "2013-05-10 11:00"},
        {"2013-05-10 17:30", {TERV_SCHED_TYPE_DAILY, 0, 0, 0, 8, 0, 3, 17}, "2013-05-11 08:00"},
        {"2013-05-10 09:15", {TERV_SCHED_TYPE_DAILY, 0, 0, 0, 9, 15}, "2013-05-11 09:15"},
        {"2013-05-10 09:15", {TERV_SCHED_TYPE_DAILY, 0, 0, 0, 0, 0}, "2013-05-11 00:00"},
        {"2013-04-15 09:15", {TERV_SCHED_TYPE_MONTHLY, 2013, 1, 31, 10, 0}, "2013-05-01 10:00"},
        {"2013-03-31 11:00", {TERV_SCHED_TYPE_MONTHLY, 2013, 1, 31, 10, 0}, "2013-05-01 10:00"},
        {"2013-03-01 09:15", {TERV_SCHED_TYPE_YEARLY, 2012, 2, 29, 10, 0}, "2014-03-01 10:00"},
        {"2013-05-10 09:15", {TERV_SCHED_TYPE_WEEKLY, 0, 0, 0, 10, 0, 0, 0, "0000000"}, "2013-05-18 10:00"},
        {"2013-05-08 11:00", {TERV_SCHED_TYPE_WEEKLY, 0, 0, 0, 10, 0, 0, 0, "0001000"}, "2013-05-15 10:00"},
        {"2013-05-09 09:00", {TERV_SCHED_TYPE_WEEKLY, 0, 0, 0, 10, 0, 0, 0, "0001000"}, "2013-05-15 10:00"},
        {"2013-05-10 09:15", {TERV_SCHED_TYPE_ONCE, 2013, 5, 9, 10, 0}, "N/A"},
        {"2013-05-10 09:15", {TERV_SCHED_TYPE_ONCE, 2013, 5, 11, 10, 0}, "2013-05-11 10:00"},
        {"2013-05-10 09:15", {TERV_SCHED_TYPE_ONCE, 2013, 5, 10, 9, 0}, "N/A"},
        {"2013-05-10 09:15", {TERV_SCHED_TYPE_ONCE, 2013, 5, 10, 9, 30}, "2013-05-10 09:30"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.now) + " -> " + c.next);
        // Holds the time until the end of this round, so it has to stand before the call that
        // reads the clock.
        txmtest::FixedClock clock(c.now);
        TERV_SCHED_TASK t = Make(c.r);
        ASSERT_EQ(TERVSchedTaskNextTriggerTimeGet(&t), 0);
        EXPECT_STREQ(t.next_trigger_time, c.next);
    }
}

TEST_F(NextTrigger, DatesNormaliseAndParse)
{
    // The fields are year, month, day, weekday, hour and minute. 32 January becomes 1 February
    // 2013, and the weekday, passed as 0, is worked out anew as 5, a Friday.
    TERV_SCHED_DATE d{2013, 1, 32, 0, 10, 0};
    ASSERT_EQ(TERVSchedDateNormalize(&d), 0);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.wday, 5);

    // Parsing checks the shape and not the range: month 13 passes, while a three-digit month, an
    // empty part, another separator or trailing text fails. One digit is enough for a month, day,
    // hour or minute.
    struct Case {
        const char *text;
        int result, a, b;
    } dates[] = {{"2012/1/1", 0, 2012, 1}, {"2012/13/01", 0, 2012, 13}, {"12/01/2012", -1, 0, 0},
                 {"2012-01-01", -1, 0, 0}, {"2012/011/1", -1, 0, 0},    {"2012//01", -1, 0, 0}},
      times[] = {{"7:5", 0, 7, 5}, {"23:59", 0, 23, 59}, {"07:05:00", -1, 0, 0}, {"075", -1, 0, 0}, {":05", -1, 0, 0}};
    for (const auto &c : dates) {
        SCOPED_TRACE(c.text);
        TERV_SCHED_DATE p{};
        EXPECT_EQ(TERVSchedDateParse(c.text, &p), c.result);
        if (c.result == 0) {
            // The day is not compared; the table has room for two values.
            EXPECT_EQ(std::make_pair(p.year, p.month), std::make_pair(c.a, c.b));
        } else {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
        }
    }
    for (const auto &c : times) {
        SCOPED_TRACE(c.text);
        TERV_SCHED_DATE p{};
        EXPECT_EQ(TERVSchedTimeParse(c.text, &p), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::make_pair(p.hour, p.minute), std::make_pair(c.a, c.b));
        }
    }
}

// In a zone with summer time a date keeps its hour, summer or winter.
TEST(SummerTime, DatesAndTheNextRunStayOnTheirDay)
{
    // The destructor takes the zone away again even when an ASSERT leaves the test early. It
    // unsets TZ rather than putting back an earlier value, which suits the fixture because it sets
    // its own each time.
    struct Zone {
        Zone()
        {
            setenv("TZ", "Europe/Berlin", 1);
            tzset();
        }
        ~Zone()
        {
            unsetenv("TZ");
            tzset();
        }
    } zone;
    // 23:30 is chosen because an hour's slip changes the day: a July time read as winter time
    // would become 00:30 on the next date. The weekday goes in as 0 and must come out right, as
    // with 32 July, which becomes Thursday, 1 August.
    struct Case {
        TERV_SCHED_DATE in;
        TERV_SCHED_DATE want;
    } dates[] = {
        {{2013, 7, 1, 0, 23, 30}, {2013, 7, 1, 1, 23, 30}},
        {{2013, 7, 32, 0, 23, 30}, {2013, 8, 1, 4, 23, 30}},
        {{2013, 1, 15, 0, 23, 30}, {2013, 1, 15, 2, 23, 30}},
    };
    for (const auto &c : dates) {
        SCOPED_TRACE(std::to_string(c.in.month) + "/" + std::to_string(c.in.day));
        TERV_SCHED_DATE d = c.in;
        ASSERT_EQ(TERVSchedDateNormalize(&d), 0);
        // Comparing the six fields as one list shows the whole date when a check fails.
        EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.wday, d.hour, d.minute}),
                  std::vector<int>({c.want.year, c.want.month, c.want.day, c.want.wday, c.want.hour, c.want.minute}));
    }

    // A daily 23:30 task runs the same day when looked at before its time,
    // and the next day after it.
    const std::pair<const char *, const char *> runs[] = {{"2013-07-01 22:00", "2013-07-01 23:30"},
                                                          {"2013-07-01 23:45", "2013-07-02 23:30"},
                                                          {"2013-01-15 22:00", "2013-01-15 23:30"},
                                                          {"2013-01-15 23:45", "2013-01-16 23:30"}};
    for (const auto &[now, next] : runs) {
        SCOPED_TRACE(now);
        txmtest::FixedClock clock(now);
        TERV_SCHED_TASK t = Make({TERV_SCHED_TYPE_DAILY, 0, 0, 0, 23, 30});
        ASSERT_EQ(TERVSchedTaskNextTriggerTimeGet(&t), 0);
        EXPECT_STREQ(t.next_trigger_time, next);
    }
}

// A list of heap tasks with the names and trigger times given, in order.
TERV_SCHED_TASK *List(const std::vector<std::pair<std::string, std::string>> &tasks)
{
    // The tail points at the link to be filled next, at first the head itself, so the first task
    // needs no special case and the order is kept.
    TERV_SCHED_TASK *head = nullptr, **tail = &head;
    int id = 0;
    for (const auto &[name, next] : tasks) {
        // Zeroed memory leaves the last task's link null, which ends the list. The caller owns the
        // tasks.
        auto *t = static_cast<TERV_SCHED_TASK *>(calloc(1, sizeof(TERV_SCHED_TASK)));
        // Ids count up from 1, so after a sort they tell where each task stood before.
        t->id = ++id;
        snprintf(t->name, sizeof t->name, "%s", name.c_str());
        snprintf(t->next_trigger_time, sizeof t->next_trigger_time, "%s", next.c_str());
        *tail = t;
        tail = &t->next;
    }
    return head;
}

std::vector<int> Ids(const TERV_SCHED_TASK *t)
{
    std::vector<int> ids;
    for (; t != nullptr; t = t->next) ids.push_back(t->id);
    return ids;
}

TEST_F(NextTrigger, ListsSortStablyByAnyKey)
{
    // Order 1 is ascending and 0 is that result reversed, ties included: tasks 1 and 3 share "N/A"
    // and come out as 3, 1 when descending. Times compare as text, which puts the digits of a date
    // before "N/A".
    struct Case {
        const char *key;
        int order;
        std::vector<int> ids;
    } cases[] = {
        {"next trigger time", 1, {2, 4, 1, 3}},
        {"next trigger time", 0, {3, 1, 4, 2}},
        {"name", 1, {2, 4, 1, 3}},  // "B" before "a"
        {"id", 0, {4, 3, 2, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.order));
        TERV_SCHED_TASK *list =
            List({{"a", "N/A"}, {"B", "2013-05-10 11:00"}, {"a", "N/A"}, {"B", "2013-05-10 11:00"}});
        ASSERT_EQ(TERVSchedTaskListSort(&list, c.key, c.order), 0);
        EXPECT_EQ(Ids(list), c.ids);
        TERVSchedTaskListFree(&list);
        // Freeing also clears the caller's pointer.
        EXPECT_EQ(list, nullptr);
    }
    // An empty list counts as sorted and is no error.
    TERV_SCHED_TASK *empty = nullptr;
    EXPECT_EQ(TERVSchedTaskListSort(&empty, "id", 1), 0);
    TERV_SCHED_TASK *one = List({{"a", ""}});
    // An unknown key fails even for a single task, where there is nothing to compare. The list
    // still belongs to the caller, who frees it below.
    EXPECT_EQ(TERVSchedTaskListSort(&one, "no such key", 1), -1);
    TERVSchedTaskListFree(&one);
}

// Numbers sort by their row's kind: ids signed, hours unsigned; equal keys
// keep their list order.
TEST_F(NextTrigger, ListsSortNumbersAsTheirRowsCompare)
{
    // Tasks a and c share id 2. Ascending keeps a before c, while descending is the exact reverse
    // and puts c first.
    struct Case {
        const char *key;
        int order;
        std::vector<std::string> names;
    } cases[] = {
        {"id", 1, {"b", "a", "c"}},
        {"id", 0, {"c", "a", "b"}},
        {"run hour", 1, {"b", "c", "a"}},
        {"run hour", 0, {"a", "c", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.order));
        TERV_SCHED_TASK *list = List({{"a", ""}, {"b", ""}, {"c", ""}});
        // Taken before the sort, while the links still follow the order in which the list was
        // built.
        TERV_SCHED_TASK *second = list->next, *third = second->next;
        // As an unsigned number -5 would be huge and sort last; it has to come first.
        list->id = 2, second->id = -5, third->id = 2;
        // As a signed number 0xFFFFFFFF would be -1 and sort before 0; as an hour it has to come
        // last.
        list->run_hour = 0xFFFFFFFFu, second->run_hour = 0, third->run_hour = 7;
        ASSERT_EQ(TERVSchedTaskListSort(&list, c.key, c.order), 0);
        std::vector<std::string> names;
        // The names are read because two of the ids are equal and could not tell a from c.
        for (const TERV_SCHED_TASK *t = list; t != nullptr; t = t->next) names.emplace_back(t->name);
        EXPECT_EQ(names, c.names);
        TERVSchedTaskListFree(&list);
    }
}

}  // namespace

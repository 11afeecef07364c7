// The task record: key table conversions, enumerations and accessors.
#include <cstring>
#include <string>

#include "sched_fixture.h"
#include "tervschedgetter.h"
#include "tervschedsetter.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"

namespace {

using schedtest::Task;

// The required keys and nothing else, in a new hash.
TLIB_SZHASH *RequiredKeys()
{
    tlibc::SzHash h(TLIBCSzHashAlloc(1024));
    // The command is stored in base64; "ZWNobw==" is "echo".
    const char *pairs[][2] = {{"id", "4"},      {"name", "n"},          {"run hour", "3"}, {"run min", "4"},
                              {"app", "a"},     {"app name", "an"},     {"action", "ac"},  {"cmd", "ZWNobw=="},
                              {"state", "disabled"}, {"type", "weekly"}};
    for (const auto &p : pairs) TLIBCSzHashSetValue(&h.p, p[0], p[1]);
    TLIB_SZHASH *hash = h.p;
    // Takes the hash out of its owner, which would otherwise free it on return. The caller must
    // now release it.
    h.p = nullptr;
    return hash;
}

TEST(TaskRecord, FromHashTakesDefaultsForAbsentKeys)
{
    tlibc::SzHash h(RequiredKeys());
    TERV_SCHED_TASK t{};
    // A marker for a field that the hash does not carry. The conversion must fill the record in
    // place and not wipe it first.
    t.backend = -3;
    strcpy(t.next_trigger_time, "kept");
    ASSERT_EQ(TERVSchedTaskFromHash(&t, h.p), 0);
    EXPECT_EQ(t.id, 4);
    EXPECT_STREQ(t.cmd, "echo");
    EXPECT_EQ(t.state, TERV_SCHED_STATE_DISABLED);
    EXPECT_EQ(t.type, TERV_SCHED_TYPE_WEEKLY);
    // An absent week means all seven days, and an absent start date becomes 1 January 2012. The
    // record began as zeros, so these values must come from the conversion.
    EXPECT_STREQ(t.week, "1111111");
    EXPECT_EQ(t.start_year, 2012u);
    EXPECT_EQ(t.start_month, 1u);
    EXPECT_EQ(t.start_day, 1u);
    EXPECT_STREQ(t.edit_dialog, "TERV.TQS.TaskScheduler.EditDialog");
    EXPECT_EQ(t.can_run_task_same_time, 0);
    EXPECT_EQ(t.can_edit_owner, 1);
    // Not stored: left alone.
    EXPECT_EQ(t.backend, -3);
    EXPECT_STREQ(t.next_trigger_time, "kept");
}

// Fields differ in strictness. A start year must be a number throughout, while an id takes its
// leading digits, so "12x" is 12 and "x" is 0. An unknown state name is no error and leaves the
// field as it was. A week is cut to seven characters. The command must be valid base64 but may be
// empty.
TEST(TaskRecord, FromHashValuesAsTheyConvert)
{
    struct Case {
        const char *key;
        const char *value;  // null: the key is taken out
        int result;
        bool (*check)(const TERV_SCHED_TASK &);
    } cases[] = {
        {"start year", "2012x", -1, nullptr},
        {"start year", "", -1, nullptr},
        {"id", "12x", 0, [](const TERV_SCHED_TASK &t) { return t.id == 12; }},
        {"id", "x", 0, [](const TERV_SCHED_TASK &t) { return t.id == 0; }},
        {"state", "Enabled", 0, [](const TERV_SCHED_TASK &t) { return t.state == 7; }},
        {"week", "01234567", 0, [](const TERV_SCHED_TASK &t) { return std::string(t.week) == "0123456"; }},
        {"cmd", "", 0, [](const TERV_SCHED_TASK &t) { return t.cmd[0] == '\0'; }},
        {"cmd", "ZWNob", -1, nullptr},
        {"cmd", "ZW*obw==", -1, nullptr},
        {"cmd", nullptr, -1, nullptr},
        {"name", nullptr, -1, nullptr},
        {"week", nullptr, 0, [](const TERV_SCHED_TASK &t) { return std::string(t.week) == "1111111"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(absent)"));
        tlibc::SzHash h(RequiredKeys());
        // An empty value and an absent key are different inputs: an empty command converts, a
        // missing one fails.
        if (c.value) TLIBCSzHashSetValue(&h.p, c.key, c.value);
        else TLIBCSzHashRemoveKey(h.p, c.key);
        TERV_SCHED_TASK t{};
        // 7 belongs to no state, so finding it afterwards shows that "Enabled", with its capital,
        // did not match and the field was not touched.
        t.state = static_cast<TERV_SCHED_STATE>(7);
        EXPECT_EQ(TERVSchedTaskFromHash(&t, h.p), c.result);
        if (c.check) {
            EXPECT_TRUE(c.check(t));
        }
    }
}

TEST(TaskRecord, ToHashStoresOneLineValuesAndTheCommandInBase64)
{
    TERV_SCHED_TASK t{};
    t.id = 5;
    t.backend = -2;
    // A state without a name cannot be written as text, so its key is left out and the conversion
    // still succeeds.
    t.state = static_cast<TERV_SCHED_STATE>(7);
    t.type = TERV_SCHED_TYPE_MONTHLY;
    strcpy(t.name, "two\nlines");
    strcpy(t.cmd, "a\nb");
    strcpy(t.next_trigger_time, "N/A");
    tlibc::SzHash h(TLIBCSzHashAlloc(1024));
    // A key from earlier use of the hash. It must be gone afterwards, so the conversion starts
    // from an empty table and does not merge.
    TLIBCSzHashSetValue(&h.p, "stale", "x");
    ASSERT_EQ(TERVSchedTaskToHash(&h.p, &t), 0);
    EXPECT_STREQ(TLIBCSzHashGetValue(h.p, "name"), "two lines");
    // The bytes 61 0A 62 encode to "YQpi". Base64 is what carries the newline through a one-line
    // value; in the name it turns into a space.
    EXPECT_STREQ(TLIBCSzHashGetValue(h.p, "cmd"), "YQpi");
    EXPECT_STREQ(TLIBCSzHashGetValue(h.p, "type"), "monthly");
    EXPECT_STREQ(TLIBCSzHashGetValue(h.p, "id"), "5");
    for (const char *absent : {"state", "backend", "next trigger time", "stale"}) {
        EXPECT_EQ(TLIBCSzHashGetValue(h.p, absent), nullptr) << absent;
    }
    // Back again: the command keeps its newline.
    TLIBCSzHashSetValue(&h.p, "state", "enabled");
    // The state was added by hand just before because the first conversion omitted it and reading
    // requires it.
    TERV_SCHED_TASK back{};
    ASSERT_EQ(TERVSchedTaskFromHash(&back, h.p), 0);
    EXPECT_STREQ(back.cmd, "a\nb");
    EXPECT_STREQ(back.name, "two lines");
}

TEST(TaskRecord, EnumerationLookups)
{
    EXPECT_STREQ(TERVSchedEnumValueToName(terv_sched::gStateEnum, 2), "NotExisted");
    EXPECT_EQ(TERVSchedEnumNameToValue(terv_sched::gTypeEnum, "yearly"), 4);
    // Names match by exact case. The error code tells this -1 from a value.
    EXPECT_EQ(TERVSchedEnumNameToValue(terv_sched::gTypeEnum, "Yearly"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(TERVSchedEnumValueToName(nullptr, 1), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(TaskAccessors, StoreAsTheShapesSay)
{
    TERV_SCHED_TASK t{};
    int v = -1;
    // A flag given 2 reads back as 0. Since v starts at -1, a getter that stored nothing would be
    // noticed.
    ASSERT_EQ(TERVSchedTaskSetListable(&t, 2), 0);
    ASSERT_EQ(TERVSchedTaskGetListable(&v, &t), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(TERVSchedTaskSetCanRunFromUI(&t, 1), 0);
    EXPECT_EQ(t.can_run_from_ui, 1);
    // Each of these values ends up as disabled, including 2, which the enumeration does name. The
    // field is set to enabled first so that the change shows.
    for (int state : {0, 2, -1}) {
        t.state = TERV_SCHED_STATE_ENABLED;
        ASSERT_EQ(TERVSchedTaskSetState(&t, state), 0);
        EXPECT_EQ(t.state, TERV_SCHED_STATE_DISABLED);
    }
    // The setter does no range check: hour 30 is stored as given.
    ASSERT_EQ(TERVSchedTaskSetRunHour(&t, 30), 0);
    EXPECT_EQ(t.run_hour, 30u);
    ASSERT_EQ(TERVSchedTaskSetTypeYearly(&t), 0);
    ASSERT_EQ(TERVSchedTaskIsYearly(&v, &t), 0);
    EXPECT_EQ(v, 1);
    // v still holds 1 from the yearly check, so the 0 has to be written by this call.
    ASSERT_EQ(TERVSchedTaskIsDaily(&v, &t), 0);
    EXPECT_EQ(v, 0);
    t.id = -1;
    ASSERT_EQ(TERVSchedTaskIsNew(&v, &t), 0);
    EXPECT_EQ(v, 1);

    ASSERT_EQ(TERVSchedTaskSetWeek(&t, "010101011"), 0);
    EXPECT_STREQ(t.week, "0101010");
    // A buffer of one byte has room for the terminator alone. The call succeeds with an empty
    // text, whereas a size of 0 is refused.
    char one[1] = {'x'};
    ASSERT_EQ(TERVSchedTaskGetWeek(one, sizeof one, &t), 0);
    EXPECT_EQ(one[0], '\0');
    char buf[8];
    EXPECT_EQ(TERVSchedTaskGetWeek(buf, 0, &t), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // The text is checked before the task.
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSchedTaskSetName(nullptr, nullptr), -1);
    // The log quotes the failed condition, so this depends on the exact wording of the check in
    // the setter.
    EXPECT_TRUE(txmtest::SyslogContains("((void *)0) != szVal"));
    EXPECT_FALSE(txmtest::SyslogContains("NULL != pTask"));
}

TEST(TaskMasks, NamesAndMasks)
{
    const char *const days[] = {"Sun", "Mon", "Tue"};
    // Position i of the mask stands for days[i], whatever the order of the names. Case is ignored,
    // and empty or unknown names are skipped, so Sun and Mon give "110".
    EXPECT_STREQ(TERVSchedNamesToMask("mon,,SUN,x", days, 3), "110");
    EXPECT_EQ(TERVSchedNamesToMask("mon", days, 0), nullptr);
    EXPECT_STREQ(TERVSchedMaskToNames("011", days, 3), "Mon,Tue");
    EXPECT_STREQ(TERVSchedMaskToNames("000", days, 3), "");
    // The mask must have one character per name; two for three names gives null. A mask without
    // any day set is valid and gives an empty text instead.
    EXPECT_EQ(TERVSchedMaskToNames("01", days, 3), nullptr);
}

}  // namespace

// The task record, its key table, and its conversion to and from a hash of
// key/value texts.
#include <syslog.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sched_internal.h"
#include "tervsched.h"
#include "tlibc_base64.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace {

// Converts a task record to and from a hash of key/value texts, driven by parm_table: a row ties a
// key to a field's offset, default, converters and compare, so one loop serves numbers,
// enumerations and texts alike. Numbers pass through the small functions here, enumerations
// through a list of names, and texts are copied. The command is the exception, being Base64 in the
// hash: TERVSchedTaskToHash encodes it after its loop, and TERVSchedTaskFromHash decodes it once
// terv_sched::TaskFieldsFromHash has filled the fields.
int TERVSchedParmLongToStr(const void *field, char *buf, size_t cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != field) || !TLIBC_ARG_CHECK(NULL != buf)) return -1;
    snprintf(buf, cbBuf, "%ld", static_cast<long>(*static_cast<const int32_t *>(field)));
    return 0;
}

int TERVSchedParmULongToStr(const void *field, char *buf, size_t cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != field) || !TLIBC_ARG_CHECK(NULL != buf)) return -1;
    snprintf(buf, cbBuf, "%lu", static_cast<unsigned long>(*static_cast<const uint32_t *>(field)));
    return 0;
}

// The leading number; the rest of the text is ignored.
int TERVSchedParmStrToLong(void *private_data, const char *str)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != private_data) || !TLIBC_ARG_CHECK(NULL != str)) return -1;
    *static_cast<int32_t *>(private_data) = static_cast<int32_t>(strtol(str, nullptr, 10));
    return 0;
}

// The whole text must be the number.
int TERVSchedParmStrToULong(void *private_data, const char *str)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != private_data) || !TLIBC_ARG_CHECK(NULL != str)) return -1;
    char *end = nullptr;
    // strtoul reports an overflow through errno but does not clear it on success, so an old ERANGE
    // would make a good number fail.
    errno = 0;
    unsigned long v = strtoul(str, &end, 10);
    // No digits leave end at str, and trailing characters leave it before the final zero: "7"
    // passes, "7x" and "x" fail.
    if (end == str || *end != '\0' || errno == ERANGE) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    *static_cast<uint32_t *>(private_data) = static_cast<uint32_t>(v);
    return 0;
}

// Compares instead of subtracting, because the difference of two distant values, such as
// 2147483647 and -1, does not fit in an int.
int TERVSchedParmLongCompare(const void *a, const void *b)
{
    int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Kept apart from the signed compare, which would read 4294967295 as -1 and sort it before 0.
int TERVSchedParmULongCompare(const void *a, const void *b)
{
    uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Plain byte order, so capitals come before small letters: "Zip" sorts ahead of "backup".
int TextCompare(const void *a, const void *b)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// A signed number. The 0 after the offset is the capacity, which marks the field as not being
// text, and the null after it says that there is no list of names.
#define S_ROW(key, stored, required, def, member) \
    {key, stored, required, def, offsetof(TERV_SCHED_TASK, member), 0, nullptr, TERVSchedParmLongToStr, TERVSchedParmStrToLong, TERVSchedParmLongCompare}
// An unsigned number, stored in each case; its parser refuses trailing characters where the signed
// one ignores them.
#define U_ROW(key, required, def, member) \
    {key, 1, required, def, offsetof(TERV_SCHED_TASK, member), 0, nullptr, TERVSchedParmULongToStr, TERVSchedParmStrToULong, TERVSchedParmULongCompare}
// The capacity is the size of the member array with its terminating zero. Both converters are
// null, which sends the conversions to their copying branch.
#define T_ROW(key, stored, required, def, member)                                                                 \
    {key,     stored,  required, def, offsetof(TERV_SCHED_TASK, member), sizeof(TERV_SCHED_TASK::member), nullptr, \
     nullptr, nullptr, TextCompare}
// An enumeration, stored and required. The list is looked at before the converters, so these may
// be null; sorting goes by the number, not by the name.
#define E_ROW(key, def, member, list) \
    {key, 1, 1, def, offsetof(TERV_SCHED_TASK, member), 0, list, nullptr, nullptr, TERVSchedParmLongCompare}

}  // namespace

// The null name ends a walk over the list, not the -1 beside it. Names are compared with case, so
// "Enabled" is not found.
const TERV_SCHED_ENUM terv_sched::gStateEnum[] = {
    {TERV_SCHED_STATE_DISABLED, "disabled"},
    {TERV_SCHED_STATE_ENABLED, "enabled"},
    {TERV_SCHED_STATE_NOT_EXISTED, "NotExisted"},
    {-1, nullptr},
};

const TERV_SCHED_ENUM terv_sched::gTypeEnum[] = {
    {TERV_SCHED_TYPE_ONCE, "once"},       {TERV_SCHED_TYPE_DAILY, "daily"},   {TERV_SCHED_TYPE_WEEKLY, "weekly"},
    {TERV_SCHED_TYPE_MONTHLY, "monthly"}, {TERV_SCHED_TYPE_YEARLY, "yearly"}, {-1, nullptr},
};

// The conversions also copy an int32_t into and out of these fields, which would spill over or
// fall short at another size.
static_assert(sizeof(TERV_SCHED_STATE) == 4 && sizeof(TERV_SCHED_TYPE) == 4, "enumerations compare as 32-bit numbers");

// A row's position is the index that TERVSchedTaskListSortByIndex takes, and the null key ends the
// loops over the table. A row with stored 0 is skipped by both conversions but can still be sorted
// by. The default of a required row is not used when a hash is read: a missing "id" fails, while a
// missing "owner" becomes 0.
const TERV_SCHED_PARM parm_table[TERV_SCHED_PARM_COUNT + 1] = {
    S_ROW("id", 1, 1, "-1", id),
    S_ROW("backend", 0, 0, "-1", backend),
    S_ROW("can edit owner", 1, 0, "1", can_edit_owner),
    S_ROW("can edit name", 1, 0, "1", can_edit_name),
    S_ROW("listable", 1, 0, "1", listable),
    S_ROW("can run from ui", 1, 0, "1", can_run_from_ui),
    S_ROW("can delete from ui", 1, 0, "1", can_delete_from_ui),
    S_ROW("can edit from ui", 1, 0, "1", can_edit_from_ui),
    S_ROW("can run app same time", 1, 0, "1", can_run_app_same_time),
    S_ROW("can run task same time", 1, 0, "0", can_run_task_same_time),
    S_ROW("simple edit form", 1, 0, "0", simple_edit_form),
    U_ROW("owner", 0, "0", owner),
    U_ROW("start year", 0, "2012", start_year),
    U_ROW("start month", 0, "1", start_month),
    U_ROW("start day", 0, "1", start_day),
    U_ROW("run hour", 1, "0", run_hour),
    U_ROW("run min", 1, "0", run_min),
    U_ROW("repeat hour", 0, "0", repeat_hour),
    U_ROW("last work hour", 0, "0", last_work_hour),
    T_ROW("name", 1, 1, "", name),
    T_ROW("edit form", 1, 0, "", edit_form),
    T_ROW("edit dialog", 1, 0, "TERV.TQS.TaskScheduler.EditDialog", edit_dialog),
    T_ROW("app", 1, 1, "", app),
    T_ROW("app name", 1, 1, "", app_name),
    T_ROW("app args", 1, 0, "", app_args),
    T_ROW("action", 1, 1, "", action),
    T_ROW("week", 1, 0, "1111111", week),
    T_ROW("cmd", 1, 1, "", cmd),
    T_ROW("next trigger time", 0, 0, "", next_trigger_time),
    E_ROW("state", "enabled", state, terv_sched::gStateEnum),
    E_ROW("type", "daily", type, terv_sched::gTypeEnum),
    {nullptr, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// The result points into the list itself and is not to be freed.
const char *TERVSchedEnumValueToName(const TERV_SCHED_ENUM *enum_list, int32_t value)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != enum_list)) return nullptr;
    for (const TERV_SCHED_ENUM *e = enum_list; e->name != nullptr; ++e) {
        if (e->value == value) return e->name;
    }
    TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    return nullptr;
}

// -1 doubles as the failure value, so no real entry of a list may have it.
int32_t TERVSchedEnumNameToValue(const TERV_SCHED_ENUM *enum_list, const char *szName)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != enum_list) || !TLIBC_ARG_CHECK(NULL != szName)) return -1;
    for (const TERV_SCHED_ENUM *e = enum_list; e->name != nullptr; ++e) {
        if (strcmp(e->name, szName) == 0) return e->value;
    }
    TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    return -1;
}

TERV_SCHED_TASK *TERVSchedTaskAlloc()
{
    auto *pTask = static_cast<TERV_SCHED_TASK *>(calloc(1, sizeof(TERV_SCHED_TASK)));
    if (pTask == nullptr) {
        syslog(LOG_ERR, "%s:%d Allocate TERV_SCHED_TASK failed. %m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Set by hand because the backend row is not stored, so the conversion from a hash would leave
    // the field at calloc's zero.
    pTask->backend = TERV_SCHED_BACKEND_GENERAL;
    if (TERVSchedTaskGetDefault(pTask) < 0) {
        syslog(LOG_ERR, "%s:%d Init task to default failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        free(pTask);
        return nullptr;
    }
    return pTask;
}

// Releases this one record and leaves the tasks behind its next pointer alone;
// TERVSchedTaskListFree takes a whole list.
int TERVSchedTaskFree(TERV_SCHED_TASK *pTask)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;
    free(pTask);
    return 0;
}

// Steps of the conversion from a hash that the default tasks share: every
// stored row from the hash or its default, without the command's decoding.
int terv_sched::TaskFieldsFromHash(TERV_SCHED_TASK *pTask, const TLIB_SZHASH *pHash)
{
    char *base = reinterpret_cast<char *>(pTask);
    for (int i = 0; parm_table[i].key != nullptr; ++i) {
        const TERV_SCHED_PARM &row = parm_table[i];
        // The backend and the next trigger time keep whatever the record held before.
        if (!row.stored) continue;
        const char *value = TLIBCSzHashGetValue(pHash, row.key);
        if (value == nullptr) {
            if (row.required) {
                syslog(LOG_ERR, "%s:%d Get hash value failed. key:[%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                       row.key, TLIBC_ERR_ARGS);
                return -1;
            }
            value = row.def;
        }
        void *field = base + row.offset;
        if (row.enumList != nullptr) {
            int32_t v = TERVSchedEnumNameToValue(row.enumList, value);
            // An unknown name is no failure here: the field keeps its earlier value, though the
            // lookup has set the error code.
            if (v != -1) memcpy(field, &v, sizeof v);
        } else if (row.fnFromHashStr != nullptr) {
            if (row.fnFromHashStr(field, value) < 0) {
                syslog(LOG_ERR, "%s:%d parm_table[%d].fnFromHashStr failed.", TLIBC_SRC_FILE, __LINE__, i);
                return -1;
            }
        } else {
            // What snprintf "%s" writes, without its format machinery: a
            // listing copies every text of every task.
            const size_t len = strnlen(value, row.capacity - 1);
            memcpy(field, value, len);
            static_cast<char *>(field)[len] = '\0';
        }
    }
    return 0;
}

// The fields are written in place as they are read, so after -1 the record may be partly filled
// and should not be used.
int TERVSchedTaskFromHash(TERV_SCHED_TASK *pTask, const TLIB_SZHASH *pHash)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pHash) || !TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;
    if (terv_sched::TaskFieldsFromHash(pTask, pHash) < 0) return -1;

    // The stored text is decoded whole: the Base64 of a command that fills
    // its field is longer than the field.
    const char *stored = TLIBCSzHashGetValue(pHash, "cmd");
    const std::string encoded = stored != nullptr ? stored : pTask->cmd;
    // One byte is held back for the terminating zero; after the decoding cbOut is the length of
    // the command.
    size_t cbOut = sizeof pTask->cmd - 1;
    // Padded Base64 comes in groups of four characters, so a text of 5 is refused before it
    // reaches the decoder.
    if (encoded.size() % 4 != 0 ||
        TERVEncodingBase64Decode(encoded.c_str(), encoded.size(), pTask->cmd, &cbOut) != 1) {
        syslog(LOG_ERR, "%s:%d Base64 decoding failed. [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, encoded.c_str(),
               TLIBC_ERR_ARGS);
        return -1;
    }
    pTask->cmd[cbOut] = '\0';
    return 0;
}

// The hash is emptied first, so keys that the table does not store are lost. After -1 it may hold
// only some of the fields, or the command still in plain text.
int TERVSchedTaskToHash(TLIB_SZHASH **ppHash, const TERV_SCHED_TASK *pTask)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppHash) || !TLIBC_ARG_CHECK(((void *)0) != *ppHash) ||
        !TLIBC_ARG_CHECK(((void *)0) != pTask)) {
        return -1;
    }
    TLIBCSzHashClear(*ppHash);
    const char *base = reinterpret_cast<const char *>(pTask);
    char text[4095];
    for (int i = 0; parm_table[i].key != nullptr; ++i) {
        const TERV_SCHED_PARM &row = parm_table[i];
        if (!row.stored) continue;
        const void *field = base + row.offset;
        const char *value;
        if (row.enumList != nullptr) {
            int32_t v;
            memcpy(&v, field, sizeof v);
            value = TERVSchedEnumValueToName(row.enumList, v);
            // A number without a name leaves its key out, and since both enumerations are
            // required, reading such a hash back fails.
            if (value == nullptr) continue;
        } else if (row.fnToHashStr != nullptr) {
            if (row.fnToHashStr(field, text, sizeof text) < 0) {
                syslog(LOG_ERR, "%s:%d parm_table[%d].ToHashStr failed.", TLIBC_SRC_FILE, __LINE__, i);
                return -1;
            }
            value = text;
        } else {
            value = static_cast<const char *>(field);
        }
        if (TLIBCSzHashSetValue(ppHash, row.key, value) < 0) {
            syslog(LOG_ERR, "%s:%d Set hash value failed. key:[%s], val:[%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, row.key, value, TLIBC_ERR_ARGS);
            return -1;
        }
    }

    // The loop has stored the command as plain text, and its Base64 now takes that place. This has
    // to come before the newlines are replaced below: a command of several lines keeps its breaks
    // inside the encoding, where the other order would turn them into spaces.
    const char *cmd = TLIBCSzHashGetValue(*ppHash, "cmd");
    if (cmd == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get cmd in hash", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    char encoded[32768];
    if (TERVEncodingBase64Encode(cmd, strlen(cmd), encoded, sizeof encoded, 0) != 1) {
        syslog(LOG_ERR, "%s:%d Base64 encoding failed. [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, cmd,
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (TLIBCSzHashSetValue(ppHash, "cmd", encoded) < 0) {
        syslog(LOG_ERR, "%s:%d set hash failed. key:[cmd], val:[%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, encoded,
               TLIBC_ERR_ARGS);
        return -1;
    }

    // Each value stays on one line of the section file.
    tlibc::SzList keys(TLIBCSzListAlloc(1024));
    // The keys are gathered in a list of their own, so that values can be set without walking the
    // hash at the same time.
    if (keys.p == nullptr || TLIBCSzHashEnumKey(*ppHash, &keys.p) < 0) return -1;
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys.p, i);
        const char *value = TLIBCSzHashGetValue(*ppHash, key);
        if (value == nullptr || strchr(value, '\n') == nullptr) continue;
        // Changed in a copy, as the value belongs to the hash. Reading does not undo this: a name
        // stored from two lines comes back as one, with a space at the break.
        std::string oneLine = value;
        for (char &c : oneLine) {
            if (c == '\n') c = ' ';
        }
        if (TLIBCSzHashSetValue(ppHash, key, oneLine.c_str()) < 0) return -1;
    }
    return 0;
}

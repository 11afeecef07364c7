// Task lists: release and sorting by any key of the task.
#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tervsched.h"
#include "tlibc_check.h"
#include "tlibc_err.h"

void TERVSchedTaskListFree(TERV_SCHED_TASK **ppTaskList)
{
    if (ppTaskList == nullptr) return;
    // Released from the lowest address up, so that the blocks merge with
    // each other and reach the heap's top once. A listing puts each new task
    // in front: released from the head, every block would meet the top and
    // be handed back to the system on its own.
    std::vector<TERV_SCHED_TASK *> tasks;
    try {
        for (TERV_SCHED_TASK *t = *ppTaskList; t != nullptr; t = t->next) tasks.push_back(t);
    } catch (const std::bad_alloc &) {
        tasks.clear();
    }
    if (!tasks.empty()) {
        std::sort(tasks.begin(), tasks.end(), std::less<TERV_SCHED_TASK *>());
        *ppTaskList = nullptr;
        for (TERV_SCHED_TASK *t : tasks) TERVSchedTaskFree(t);
        return;
    }
    while (*ppTaskList != nullptr) {
        TERV_SCHED_TASK *first = *ppTaskList;
        *ppTaskList = first->next;
        TERVSchedTaskFree(first);
    }
}

namespace {

// A task and a copy of its sort key: the comparisons read the copies, side
// by side, instead of a field inside each large record.
struct SortEntry {
    size_t text;    // texts: where the copy begins in the key arena
    uint32_t word;  // numbers and enumerations: the field's 32 bits
    TERV_SCHED_TASK *task;
};

// The entries of the list in list order, their texts copied into `arena`,
// in one walk over the tasks.
void SortEntriesFill(TERV_SCHED_TASK *head, const TERV_SCHED_PARM &row, std::vector<SortEntry> &entries,
                     std::string &arena)
{
    static_assert(sizeof(TERV_SCHED_STATE) == sizeof(uint32_t) && sizeof(TERV_SCHED_TYPE) == sizeof(uint32_t),
                  "every number of the key table is a 32-bit field");
    for (TERV_SCHED_TASK *t = head; t != nullptr; t = t->next) {
        const char *field = reinterpret_cast<const char *>(t) + row.offset;
        SortEntry e{0, 0, t};
        if (row.capacity > 0) {
            // The key as the row's compare reads it: up to its terminating zero.
            e.text = arena.size();
            arena.append(field, strlen(field) + 1);
        } else {
            memcpy(&e.word, field, sizeof e.word);
        }
        entries.push_back(e);
    }
}

}  // namespace

int TERVSchedTaskListSortByIndex(TERV_SCHED_TASK **pTaskList, int index, int order)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTaskList) || !TLIBC_ARG_CHECK(NULL != *pTaskList) ||
        !TLIBC_ARG_CHECK(0 <= index && index < TERV_SCHED_PARM_COUNT)) {
        return -1;
    }
    const TERV_SCHED_PARM &row = parm_table[index];
    std::vector<SortEntry> entries;
    std::string arena;
    try {
        SortEntriesFill(*pTaskList, row, entries, arena);
    } catch (const std::bad_alloc &) {
        int count = 0;
        for (TERV_SCHED_TASK *t = *pTaskList; t != nullptr; t = t->next) ++count;
        syslog(LOG_ERR, "%s:%d calloc [%d] failed. %m", TLIBC_SRC_FILE, __LINE__, count);
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }

    // Stable, as an exchange of neighbours that compare greater would be:
    // equal keys keep their list order. The row's own compare decides.
    const char *texts = arena.data();
    const bool text = row.capacity > 0;
    auto key = [&](const SortEntry &e) -> const void * {
        return text ? static_cast<const void *>(texts + e.text) : &e.word;
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const SortEntry &a, const SortEntry &b) { return row.fnCompare(key(a), key(b)) < 0; });
    if (order != 1) std::reverse(entries.begin(), entries.end());
    // Each record is a page or more of its own: the next ones are asked for
    // ahead, so that their misses overlap instead of following each other.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].task, 1);
        entries[i].task->next = i + 1 < entries.size() ? entries[i + 1].task : nullptr;
    }
    *pTaskList = entries.front().task;
    return 0;
}

int TERVSchedTaskListSort(TERV_SCHED_TASK **pTaskList, const char *szKey, int order)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTaskList) || !TLIBC_ARG_CHECK(NULL != szKey)) return -1;
    if (*pTaskList == nullptr) return 0;
    for (int i = 0; parm_table[i].key != nullptr; ++i) {
        if (strcmp(parm_table[i].key, szKey) == 0) return TERVSchedTaskListSortByIndex(pTaskList, i, order);
    }
    return -1;
}

// What the tests of names in world-writable "/tmp" share: a machine for the
// scheduler, the calls that write the layer status and the message file,
// a run in a child with a time limit, and the check that every declared name
// of a kind has its row.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "sched_fixture.h"
#include "terv_vspace.h"
#include "tlibc_szhash.h"
#include "tlibc_tmp_names.h"
#include "txm_stand_in.h"
#include "txm_test.h"
#include "updt_version.h"

namespace namewriters {

constexpr int kSecondsAtMost = 10;

// "/etc/crontab" with another program's line, the copy's folder and the
// hook scripts a task save runs.
inline void Scheduler()
{
    txmtest::WriteFile("/etc/crontab", schedtest::kOtherLine);
    txmtest::MakeDirs("/usr/terv/etc");
    for (const auto &hook : {schedtest::kCreateHook, schedtest::kEditHook}) {
        txmtest::PlaceStandIn(hook);
        txmtest::AnswerStandIn(hook, {"--sdk-mod-ver"}, {{.out = "1.0\n"}});
    }
}

// A layer set for one space: a line of the layer status, then its archive.
inline void SetLayer()
{
    TLIB_SZHASH *table = TLIBCSzHashAlloc(512);
    if (TERVVSpaceLayerEntryParse("SPACE:/dev/md2,HA:/dev/HA,REFERENCE:/volume1", &table, nullptr) == 0) {
        TERVVSpaceLayerSet("uuid-md2", table);
    }
    TLIBCSzHashFree(table);
}

// A version check that leaves its sentence in the message file.
inline void TooOldToUpdate()
{
    UPDT_VERSION_INFO sys{"tervalon_x86_tx1215+", 2, 0, 200, 3800, 7};
    UPDT_PATCH_VERSION_INFO patch{"tervalon_x86_tx1215+", 4, 3, 8, 3900, 403, 1, 2, 3};
    int err = 0;
    UPDTCompareVersion(&sys, &patch, 0, 0, &err);
}

// Runs the call in a child; false when it had not ended in time (it is
// killed then, with whatever it started). The child's id and wait status
// are handed back.
inline bool EndsInTime(const std::function<void()> &call, pid_t *child, int *status)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        call();
        _exit(0);
    }
    *child = pid;
    const bool ended = txmtest::WaitUntil([&] { return waitpid(pid, status, WNOHANG) == pid; }, kSecondsAtMost);
    if (!ended) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, status, 0);
    }
    return ended;
}

// A declared name as a pattern that the paths of its rows fit: formats and
// globs take any word, and a name ending in "." or "-" is a prefix.
inline std::string PatternOf(std::string name)
{
    for (size_t at; (at = name.find("%s")) != std::string::npos;) name.replace(at, 2, "*");
    if (name.back() == '.' || name.back() == '-') name += '*';
    return name;
}

// A declared name with `word` for its variable part ("%s", "*"), or after
// a prefix.
inline std::string Named(const char *declared, const std::string &word = "")
{
    std::string name = declared;
    const size_t at = name.find_first_of("%*");
    if (at != std::string::npos) return name.replace(at, name[at] == '%' ? 2 : 1, word);
    return name + word;
}

// Fails for each declared name of the kind that no row's path fits.
inline void ExpectARowForEachName(tlibc::TmpNameKind kind, const std::vector<std::string> &paths)
{
    for (const tlibc::TmpName &declared : tlibc::kTmpNames) {
        if (declared.kind != kind) continue;
        const std::string pattern = PatternOf(declared.name);
        EXPECT_TRUE(std::any_of(paths.begin(), paths.end(),
                                [&](const std::string &path) { return fnmatch(pattern.c_str(), path.c_str(), 0) == 0; }))
            << declared.name << " is declared and has no row";
    }
}

}  // namespace namewriters

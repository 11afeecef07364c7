// The power schedule file: packed lines, reading one section, replacing one
// section while keeping the other, and replacing the file whole or not at all.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "power_fixture.h"
#include "tlibc_err.h"
#include "txm_fault.h"

namespace {

const std::string kFile = TERV_AUTOPOWER_CONF_FILE;

// Packs an entry as a line of the file holds it. For 1, 127, 7, 30 that is 16777216 + 8323072 +
// 1792 + 30 = 25102110. Nothing is masked, so arguments must already fit their fields or they
// spill into the next one.
std::string Value(int enabled, int weekdays, int hour, int minute)
{
    return std::to_string((enabled << 24) | (weekdays << 16) | (hour << 8) | minute);
}

// Section 0 is power on and 1 is power off. On success the result counts the entries of the whole
// file, kept ones included, not just those passed in. An empty vector clears the section.
int Set(int off, const std::vector<TERV_AUTOPOWER_SCHED> &entries)
{
    return TERVAutoPowerConfSet(off, static_cast<int>(entries.size()), entries.data());
}

// The entries in /etc besides the file itself: temporary copies left over.
std::vector<std::string> Leftovers()
{
    std::vector<std::string> names;
    for (const auto &[path, _] : txmtest::SnapshotTree({"/etc"})) {
        if (path.find("power_sched") != std::string::npos && path != kFile) names.push_back(path);
    }
    return names;
}

TEST(PowerScheduleFile, EntriesArePackedIntoOneLineAndReadBack)
{
    struct Case {
        TERV_AUTOPOWER_SCHED entry;
        std::string line;
        // The entry after each field is cut to its width: one bit for enabled, seven for weekdays,
        // five for the hour and six for the minute. So {3, -1, 40, -1} comes back as {1, 127, 8,
        // 63}, since 40 & 31 is 8.
        TERV_AUTOPOWER_SCHED back;
    } cases[] = {
        {{1, 127, 7, 30}, "25102110", {1, 127, 7, 30}},
        {{0, 0x3E, 25, 59}, Value(0, 0x3E, 25, 59), {0, 0x3E, 25, 59}},  // hour 25 fits the five bits
        {{1, 1, 3, 64}, Value(1, 1, 3, 0), {1, 1, 3, 0}},                 // minute 64 does not
        {{3, -1, 40, -1}, Value(1, 127, 8, 63), {1, 127, 8, 63}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(Set(0, {c.entry}), 1);
        // Both headings are written even when a section is empty, because reading a section
        // without its heading is an error.
        EXPECT_EQ(txmtest::ReadFile(kFile), "[Power On schedule]\n" + c.line + "\n[Power Off schedule]\n");
        EXPECT_EQ(powertest::ReadEntries(0), std::vector<TERV_AUTOPOWER_SCHED>{c.back});
    }
}

TEST(PowerScheduleFile, ReadingTakesTheSectionsDigitLinesUpToTheMaximum)
{
    EXPECT_EQ(TERVAutoPowerConfGet(0, 10, nullptr), -1);
    TERV_AUTOPOWER_SCHED none[1];
    EXPECT_EQ(TERVAutoPowerConfGet(1, 1, none), 0) << "a missing file holds no entries";

    // A line counts when its first character is a digit. That drops the comment, the blank line,
    // "-5" and the entry behind a space, while the one ending in "x" is read up to the letter. The
    // sections are in reverse order, and the second heading has trailing spaces that must not
    // matter.
    txmtest::WriteFile(kFile, "[Power Off schedule]\n# comment\n\n-5\n " + Value(1, 1, 1, 1) + "\n" +
                                  Value(1, 2, 2, 2) + "\n" + Value(0, 3, 3, 3) + "x\n" + Value(1, 4, 4, 4) +
                                  "\n[Power On schedule]  \n" + Value(1, 5, 5, 5) + "\n");
    EXPECT_EQ(powertest::ReadEntries(1),
              (std::vector<TERV_AUTOPOWER_SCHED>{{1, 2, 2, 2}, {0, 3, 3, 3}, {1, 4, 4, 4}}));
    EXPECT_EQ(powertest::ReadEntries(1, 2), (std::vector<TERV_AUTOPOWER_SCHED>{{1, 2, 2, 2}, {0, 3, 3, 3}}));
    EXPECT_EQ(powertest::ReadEntries(0), (std::vector<TERV_AUTOPOWER_SCHED>{{1, 5, 5, 5}}));

    txmtest::WriteFile(kFile, "[Power On schedule]\n" + Value(1, 5, 5, 5) + "\n");
    TERV_AUTOPOWER_SCHED entries[4];
    // Unlike a missing file, which gives 0, an existing file without the section's heading is an
    // error.
    EXPECT_EQ(TERVAutoPowerConfGet(1, 4, entries), -1) << "no power-off section";
}

TEST(PowerScheduleFile, SettingOneSectionKeepsUpToAHundredOfTheOther)
{
    txmtest::WriteFile(kFile, "[Power On schedule]\n" + Value(1, 1, 7, 0) + "\n" + Value(0, 2, 8, 0) + "\n");
    // The file has no power-off heading yet, and the setter adds it. The result is two kept
    // entries plus one new one.
    EXPECT_EQ(Set(1, {{1, 127, 23, 5}}), 3);
    EXPECT_EQ(txmtest::ReadFile(kFile), "[Power On schedule]\n" + Value(1, 1, 7, 0) + "\n" + Value(0, 2, 8, 0) +
                                            "\n[Power Off schedule]\n" + Value(1, 127, 23, 5) + "\n");

    std::string many = "[Power Off schedule]\n";
    // Entry i is set to minute i of the day, which tells the entries apart. The hundredth has i =
    // 99, or 1:39, and must be the last one kept; the entry for 1:40 is dropped.
    for (int i = 0; i < 101; ++i) many += Value(1, 1, i / 60, i % 60) + "\n";
    txmtest::WriteFile(kFile, many);
    EXPECT_EQ(Set(0, {}), 100);
    auto kept = powertest::ReadEntries(1);
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.back(), (TERV_AUTOPOWER_SCHED{1, 1, 1, 39}));
}

TEST(PowerScheduleFile, ReplacementKeepsOwnerAndModeAndFollowsNoPlantedLink)
{
    txmtest::WriteFile("/root/other", "keep\n");
    // A link waits under a temporary name in /tmp. If the setter wrote through it, /root/other
    // would lose its text, which is checked at the end.
    ASSERT_EQ(symlink("/root/other", "/tmp/power_sched.conf.tmp"), 0);

    ASSERT_EQ(Set(0, {{1, 1, 1, 1}}), 1);
    struct stat st;
    ASSERT_EQ(stat(kFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new file";

    // Owner, group and mode are given values that a newly made file would not have by itself, so
    // they can only survive if the replacement takes them over.
    ASSERT_EQ(chown(kFile.c_str(), 12, 34), 0);
    ASSERT_EQ(chmod(kFile.c_str(), 0600), 0);
    ASSERT_EQ(Set(1, {{1, 2, 2, 2}}), 2);
    ASSERT_EQ(stat(kFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 12u);
    EXPECT_EQ(st.st_gid, 34u);
    EXPECT_EQ(txmtest::ReadFile("/root/other"), "keep\n");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST(PowerScheduleFile, FullDiskLeavesTheOldFile)
{
    txmtest::MountTmpfs("/etc", 64);
    ASSERT_EQ(Set(0, {{1, 1, 1, 1}}), 1);
    const std::string before = txmtest::ReadFile(kFile);
    // The volume is filled after the first save, so that there is an old file to lose.
    txmtest::FillFileSystem("/etc");
    EXPECT_EQ(Set(1, {{1, 2, 2, 2}}), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_WRITE_FAILED);
    EXPECT_EQ(txmtest::ReadFile(kFile), before);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The setter when one of its calls fails, when it is killed at one and on a
// full volume: the old file or the new one, whole, and nothing left beside
// it after a failure. The kept section is read first; a read that fails
// must not make it empty.
TEST(PowerScheduleFile, AFailureOrAKillLeavesTheOldFileOrTheNew)
{
    const std::string on = "[Power On schedule]\n" + Value(1, 1, 7, 0) + "\n" + Value(0, 2, 8, 0) + "\n";
    struct Case {
        const char *name;
        // Empty means that no file exists before the call, which is a different state from an
        // empty file.
        std::optional<std::string> before;
        std::string after;
        int done;
    };
    const Case cases[] = {
        {"kept section", on + "[Power Off schedule]\n" + Value(1, 3, 22, 0) + "\n",
         on + "[Power Off schedule]\n" + Value(1, 127, 23, 5) + "\n", 3},
        {"new file", std::nullopt, "[Power On schedule]\n[Power Off schedule]\n" + Value(1, 127, 23, 5) + "\n", 1},
    };
    // Yields no value for a missing file, so the result compares directly with a case's before and
    // after.
    auto content = []() -> std::optional<std::string> {
        if (!tlibc::ExistsNoFollow(kFile)) return std::nullopt;
        return txmtest::ReadFile(kFile);
    };
    // Puts the starting state back before a run. A run that was killed may have left temporary
    // copies, and these would otherwise be blamed on the next one.
    auto lay = [](const Case &c) {
        txmtest::RemoveAll(kFile);
        for (const auto &path : Leftovers()) txmtest::RemoveAll(path);
        if (c.before) txmtest::WriteFile(kFile, *c.before);
    };
    auto set = [] { return Set(1, {{1, 127, 23, 5}}); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto made = txmtest::SweepFaults(
            txmtest::SaveCalls(), [&] { lay(c); },
            [&] {
                // Clears the code left by earlier calls, so a non-zero one after a failure must
                // come from this run.
                TLIBCErrSetCode(0);
                return txmtest::SaveResult{set(), TLIBCErrGet()};
            },
            [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
                SCOPED_TRACE(point.Describe());
                // A killed process cannot tidy up, so leftovers are not checked here; the file
                // itself must still be whole, old or new.
                if (point.kill) {
                    EXPECT_TRUE(content() == c.before || content() == c.after);
                } else if (run.saved.result < 0) {
                    EXPECT_NE(run.saved.code, 0);
                    EXPECT_EQ(content(), c.before);
                    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
                } else {
                    // A failing call may be tolerated, but then success has to mean the complete
                    // new file.
                    EXPECT_EQ(run.saved.result, c.done);
                    EXPECT_EQ(content(), c.after);
                }
            });
        // Guards against a sweep that met none of these calls and so proved nothing. Data may take
        // several writes, but there is one fsync and one rename per save.
        EXPECT_GE(made["write"], 1);
        EXPECT_EQ(made["fsync"], 1);
        EXPECT_EQ(made["rename"], 1);
    }

    txmtest::MountTmpfs("/etc", 64);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool saved = false;
        for (unsigned pages = 0; !saved && pages < 4; ++pages) {
            SCOPED_TRACE(std::to_string(pages) + " free pages");
            // The filler of the previous round has to go first, or laying out the old file would
            // itself run out of space.
            txmtest::RemoveAll("/etc/.txm-filler");
            lay(c);
            txmtest::FillFileSystem("/etc", pages);
            TLIBCErrSetCode(0);
            const int r = set();
            saved = r >= 0;
            if (saved) {
                EXPECT_EQ(r, c.done);
                EXPECT_EQ(content(), c.after);
            } else {
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_WRITE_FAILED);
                EXPECT_EQ(content(), c.before);
            }
            EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        }
        // The loop ends at the first success, so this fails if even three free pages were not
        // enough.
        EXPECT_TRUE(saved) << "a free page is enough";
    }
    // Uncovers the /etc that lay beneath the small volume.
    umount2("/etc", 0);
}

}  // namespace

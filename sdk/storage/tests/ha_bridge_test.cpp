// The bridge to the high-availability library: when it loads, its references, and the boosted priority.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "terv_storage.h"
#include "tlibc.h"
#include "txm_ha_library.h"
#include "txm_test.h"

namespace {

constexpr const char *kRunning = "/tmp/.ha.running";
constexpr const char *kNotRunning = "/tmp/.ha.not.running";

// A null value writes an empty file rather than removing it, so the key is absent while the file
// is still there to be read.
void Settings(const char *supportHa, const char *runHa)
{
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", supportHa ? std::string("support_ha=\"") + supportHa + "\"\n" : "");
    txmtest::WriteFile("/etc/tervinfo.conf", runHa ? std::string("runha=\"") + runHa + "\"\n" : "");
}

int Count(const std::vector<std::string> &symbols, const std::string &symbol)
{
    return static_cast<int>(std::count(symbols.begin(), symbols.end(), symbol));
}

TEST(HaRunning, MarkersThenSettings)
{
    struct Case {
        bool running, notRunning;
        const char *supportHa, *runHa;
        int want;
        bool markerAfter;  // "/tmp/.ha.not.running" exists afterwards
    };
    // The running marker wins even beside the other one. Without markers the answer is 1 only when
    // both settings are "yes"; a 0 reached from the settings leaves the not-running marker behind,
    // while a 1 leaves none.
    const Case cases[] = {
        {true, true, nullptr, nullptr, 1, true},
        {false, true, "yes", "yes", 0, true},
        {false, false, "yes", "yes", 1, false},
        {false, false, "yes", "no", 0, true},
        {false, false, "no", "yes", 0, true},
        {false, false, nullptr, nullptr, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.running << c.notRunning << " " << (c.supportHa ? c.supportHa : "-")
                                        << "/" << (c.runHa ? c.runHa : "-"));
        // Both markers go before each row, because the call under test can write one itself: the
        // "yes"/"no" row leaves a not-running marker that would otherwise decide the next row.
        txmtest::RemoveAll(kRunning);
        txmtest::RemoveAll(kNotRunning);
        if (c.running) txmtest::WriteFile(kRunning, "");
        if (c.notRunning) txmtest::WriteFile(kNotRunning, "");
        Settings(c.supportHa, c.runHa);
        EXPECT_EQ(TERVHAIsRunning(), c.want);
        EXPECT_EQ(tlibc::ExistsNoFollow(kNotRunning), c.markerAfter);
    }
    // Once written, the marker answers even after the settings change.
    Settings("yes", "yes");
    // The marker in force here was written by the last row of the loop, so 0 comes from it
    // although both settings now say "yes".
    EXPECT_EQ(TERVHAIsRunning(), 0);
}

TEST(HaRunning, AMarkerThatIsNotRootsOwnIsNone)
{
    // On a machine that runs high availability, what another user put at
    // the marker's name answers nothing; it is set aside, never followed.
    Settings("yes", "yes");
    txmtest::WriteFile("/tmp/roots-file", "");
    struct Plant {
        const char *what;
        // Returns 0 on success, as the system calls in it do, so the loop can assert that the
        // plant is really in place.
        std::function<int()> make;
    };
    const Plant plants[] = {
        {"another user's file",
         [] {
             txmtest::WriteFile(kNotRunning, "");
             return chown(kNotRunning, 65534, 65534);
         }},
        {"a link to root's file", [] { return symlink("/tmp/roots-file", kNotRunning); }},
        {"a second name of root's file", [] { return link("/tmp/roots-file", kNotRunning); }},
        {"a FIFO", [] { return mkfifo(kNotRunning, 0666); }},
        {"a folder", [] { return mkdir(kNotRunning, 0755); }},
    };
    for (const auto &plant : plants) {
        SCOPED_TRACE(plant.what);
        // The name has to be free first, since symlink, link, mkfifo and mkdir fail on an existing
        // one. What stands there may also be a folder from an earlier plant.
        txmtest::RemoveAll(kNotRunning);
        ASSERT_EQ(plant.make(), 0);
        // With both settings at "yes", 1 shows that the settings decided; a plant taken for a real
        // marker would give 0.
        EXPECT_EQ(TERVHAIsRunning(), 1);
    }
    // The loop clears the marker's own name between plants, but a hard link moved elsewhere would
    // survive that and leave the count at 2.
    struct stat st {};
    ASSERT_EQ(stat("/tmp/roots-file", &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "the second name was left there";
}

// Each wrapper with fixed arguments, and what the stand-in saw of them.
struct WrapperCase {
    const char *symbol;
    // The wide return type holds the int results as well as the partition size, whose 8589934592
    // (2 to the 33rd) would not fit in 32 bits.
    std::function<long long()> call;
    long long failure;       // when the library is not reached
    // The number comes first and is the return value; text after it goes to the caller's buffer.
    // "0 eth9" returns 0 and hands over "eth9".
    const char *answer;      // the stand-in's answer
    long long want;
    // For the wrappers that fill a buffer, the size is listed but the buffer's address is not.
    std::vector<std::string> args;
};

// The returned calls keep a raw pointer into buf, so buf must outlive them and must not be resized
// while they are in use.
std::vector<WrapperCase> Wrappers(std::string &buf)
{
    buf.assign(128, 'x');
    char *b = buf.data();
    return {
        {"HAGetHeartbeatIF", [b] { return HAGetHeartbeatIF(b, 16); }, -1, "0 eth9", 0, {"16"}},
        {"HANodeRoleGet", [] { return HANodeRoleGet(); }, 0, "3", 3, {}},
        {"HALogMessageSend", [] { return HALogMessageSend(5, 2, "text", "bob"); }, -1, "-4", -4,
         {"5", "2", "text", "bob"}},
        {"HALogMessageWrite", [] { return HALogMessageWrite(1, 3, "t", "SYSTEM"); }, -1, "1", 1,
         {"1", "3", "t", "SYSTEM"}},
        {"TERVDrbdNameGet", [b] { return TERVDrbdNameGet("/volume1", b, 128); }, -1, "0 /dev/drbd3", 0,
         {"/volume1", "128"}},
        {"TERVHASpaceCreate", [] { return TERVHASpaceCreate("/volume2", "/dev/md2"); }, -1, "0", 0,
         {"/volume2", "/dev/md2"}},
        {"TERVHASpaceDelete", [] { return TERVHASpaceDelete("/volume3"); }, -1, "-1", -1, {"/volume3"}},
        {"TERVHASpaceExpandResize", [] { return TERVHASpaceExpandResize("/volume4", "/dev/md4"); }, -1, "2", 2,
         {"/volume4", "/dev/md4"}},
        {"TERVHAGetPartitionSize",
         [] { return static_cast<long long>(TERVHAGetPartitionSize("/dev/sda", 3)); }, 0, "8589934592",
         8589934592LL, {"/dev/sda", "3"}},
    };
}

TEST(HaWrappers, NotRunningNeverLoadsTheLibrary)
{
    // The library is in place on purpose: a wrapper that wrongly got through would load it and
    // show up in the recorded calls.
    txmtest::PlaceHaLibrary();
    txmtest::WriteFile(kNotRunning, "");
    std::string buf;
    for (const auto &w : Wrappers(buf)) {
        SCOPED_TRACE(w.symbol);
        EXPECT_EQ(w.call(), w.failure);
    }
    EXPECT_TRUE(txmtest::HaCalls().empty());
    void *fp = &fp;
    // Not running has its own code, -2, which keeps it apart from -1 for bad arguments or a
    // library that does not load.
    EXPECT_EQ(TERVHADlGetFP("HANodeRoleGet", &fp), -2);
    EXPECT_EQ(TERVHADlInit(), -2);
    EXPECT_EQ(gHADLHandle, nullptr);
}

TEST(HaWrappers, CallTheLibraryAndUnloadItAfterEachCall)
{
    txmtest::WriteFile(kRunning, "");
    std::string buf;
    std::map<std::string, std::string> answers;
    const auto wrappers = Wrappers(buf);
    for (const auto &w : wrappers) answers[w.symbol] = w.answer;
    txmtest::PlaceHaLibrary(answers);
    for (const auto &w : wrappers) {
        SCOPED_TRACE(w.symbol);
        EXPECT_EQ(w.call(), w.want);
        auto calls = txmtest::HaCalls();
        // Stops the test before the index size() - 2 below, which would wrap around on a shorter
        // list.
        ASSERT_GE(calls.size(), 2u);
        // Loaded afresh for this call: its init ran just before it.
        EXPECT_EQ(calls[calls.size() - 2].symbol, "HAEnvPathInit");
        EXPECT_EQ(calls.back().symbol, w.symbol);
        EXPECT_EQ(calls.back().args, w.args);
        // A wrapper gives back the reference it took, so the count returns to 0 and the library is
        // unloaded before the next call.
        EXPECT_EQ(gHADLHandle, nullptr);
        EXPECT_EQ(gHADLHandleRef, 0);
    }
    // The buffer fillers pass the library's text on, cut to the size given.
    ASSERT_EQ(HAGetHeartbeatIF(buf.data(), 4), 0);
    // The size of 4 includes the terminating zero, so three characters of "eth9" remain.
    EXPECT_STREQ(buf.c_str(), "eth");
    ASSERT_EQ(TERVDrbdNameGet("/volume1", buf.data(), 128), 0);
    EXPECT_STREQ(buf.c_str(), "/dev/drbd3");
}

TEST(HaWrappers, MissingSymbolOrLibrary)
{
    txmtest::WriteFile(kRunning, "");
    // This library loads but lacks the symbol asked for, which is a different failure from a
    // library that is not there.
    txmtest::PlaceHaLibrary({}, false);
    EXPECT_EQ(TERVHASpaceDelete("/volume1"), -1);
    EXPECT_EQ(gHADLHandleRef, 0);
    EXPECT_EQ(gHADLHandle, nullptr);
    // Starts as a non-null value, so the null found after the call must have been stored by it.
    void *fp = &fp;
    // A missing symbol is no failure here: the result is 0, the pointer null, and a reference is
    // held. A caller must check the pointer and still close.
    ASSERT_EQ(TERVHADlGetFP("TERVHASpaceDelete", &fp), 0);
    EXPECT_EQ(fp, nullptr);
    EXPECT_EQ(gHADLHandleRef, 1);
    // Gives the reference back so that the library is unloaded. With a handle still held, the init
    // after the file's removal would have no need to open it again.
    TERVHADlClose();

    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVHADlGetFP(nullptr, &fp), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVHADlGetFP("HANodeRoleGet", nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to TERVHADlGetFP: (null)."));

    txmtest::RemoveAll(txmtest::kHaLibraryPath);
    EXPECT_EQ(TERVHADlInit(), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to dlopen."));
    // Each wrapper turns the failed load into its own failure value: 0 for the role and the size,
    // -1 for the space call.
    EXPECT_EQ(HANodeRoleGet(), 0);
    EXPECT_EQ(TERVHAGetPartitionSize("/dev/sda", 0), 0u);
    EXPECT_EQ(TERVHASpaceCreate("/volume1", "/dev/md2"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to TERVHADlGetFP: TERVHASpaceCreate."));
}

TEST(HaDl, FailedEnvInitKeepsTheLibraryWithoutReference)
{
    txmtest::WriteFile(kRunning, "");
    // The library itself loads, but its init function reports failure, so the handle stays set
    // while the count stays at 0.
    txmtest::PlaceHaLibrary({{"HAEnvPathInit", "-1"}});
    EXPECT_EQ(TERVHADlInit(), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to HAEnvPathInit."));
    EXPECT_NE(gHADLHandle, nullptr);
    EXPECT_EQ(gHADLHandleRef, 0);

    // The next init counts a reference on it without a second init.
    EXPECT_EQ(TERVHADlInit(), 0);
    EXPECT_EQ(gHADLHandleRef, 1);
    // One call in total, the failed one: a handle that is already set makes the next init skip
    // this step.
    EXPECT_EQ(Count(txmtest::HaCallSymbols(), "HAEnvPathInit"), 1);
    TERVHADlClose();
    EXPECT_EQ(gHADLHandle, nullptr);

    // A close that finds no reference on a loaded library unloads it.
    EXPECT_EQ(TERVHADlInit(), -1);
    // The failed init just before leaves a handle with a count of 0, which is the state this close
    // has to clear up.
    TERVHADlClose();
    EXPECT_TRUE(txmtest::SyslogContains("gHADLHandleRef == 0 but gHADLHandle exists."));
    EXPECT_EQ(gHADLHandle, nullptr);
}

TEST(HaDl, ReferencesAreCountedAndANegativeCountIsReset)
{
    txmtest::WriteFile(kRunning, "");
    txmtest::PlaceHaLibrary();
    // Plants a count that no pairing of init and close should reach. The first init resets it and
    // counts itself, giving 1, and the second makes it 2.
    gHADLHandleRef = -3;
    EXPECT_EQ(TERVHADlInit(), 0);
    EXPECT_TRUE(txmtest::SyslogContains("gHADLHandleRef < 0."));
    EXPECT_EQ(TERVHADlInit(), 0);
    EXPECT_EQ(gHADLHandleRef, 2);
    EXPECT_EQ(Count(txmtest::HaCallSymbols(), "HAEnvPathInit"), 1);
    // Takes the count from 2 to 1, so the handle must stay; the close after it reaches 0 and
    // unloads.
    TERVHADlClose();
    EXPECT_NE(gHADLHandle, nullptr);
    TERVHADlClose();
    EXPECT_EQ(gHADLHandle, nullptr);
    EXPECT_EQ(gHADLHandleRef, 0);
}

class HaPriority : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile(kRunning, "");
        txmtest::PlaceHaLibrary({{"HANodeRoleGet", "2"}});
        // A nice value of 5 differs from both the usual 0 and the boosted -15, so a missing
        // restore cannot go unnoticed.
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
    }
    // The boost is chosen by process name, and the kernel keeps at most 15 characters of what is
    // set here.
    static void Name(const char *name) { ASSERT_EQ(prctl(PR_SET_NAME, name), 0); }
};

TEST_F(HaPriority, StorageHandlersCallTheLibraryBoosted)
{
    struct Case {
        const char *name;
        bool boosted;
    };
    // The kept name may be shorter than a listed one but not longer: "iscsi" is accepted as the
    // beginning of "iscsi.cgi", while "iscsi.cgix" goes past it and is refused.
    const Case cases[] = {
        {"volumehandler.cgi", true},  // the kernel keeps "volumehandler.c"
        {"iscsi.cgi", true},
        {"iscsi", true},               // a prefix of a listed name
        {"iscsi.cgix", false},
        {"storagehandler", true},
        {"core_tests", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Name(c.name);
        EXPECT_EQ(TERVHAIsBoostedProcess(), c.boosted ? 1 : 0);
        // Index 0 holds the nice value and index 1 the I/O priority, as they were before the call.
        int before[2] = {};
        ASSERT_EQ(TERVHAGetPriority(&before[0], &before[1]), 1);
        ASSERT_EQ(HANodeRoleGet(), 2);
        const auto call = txmtest::HaCalls().back();
        EXPECT_EQ(call.nice, c.boosted ? -15 : 5);
        EXPECT_EQ(call.ioPriority, c.boosted ? 8192 : before[1]);
        int after[2] = {};
        ASSERT_EQ(TERVHAGetPriority(&after[0], &after[1]), 1);
        EXPECT_EQ(after[0], 5);
        EXPECT_EQ(after[1], before[1]);
    }
}

TEST_F(HaPriority, ABoostedCallThatMissesItsSymbolRestoresThePriority)
{
    // Replaces the library from SetUp, so the wrapper fails at the symbol lookup without making
    // its library call. The nice value and the reference must be restored on that path too.
    txmtest::PlaceHaLibrary({}, false);
    Name("volumehandler.cgi");
    EXPECT_EQ(TERVHASpaceDelete("/volume1"), -1);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 5);
    EXPECT_EQ(gHADLHandleRef, 0);

    // Not boosted when high availability is off.
    txmtest::RemoveAll(kRunning);
    txmtest::WriteFile(kNotRunning, "");
    // The process still bears a listed name, so the 0 comes from high availability being off.
    EXPECT_EQ(TERVHAIsBoostedProcess(), 0);
    TLIBCErrSetCode(0);
    int nice = 0;
    EXPECT_EQ(TERVHAGetPriority(&nice, nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace

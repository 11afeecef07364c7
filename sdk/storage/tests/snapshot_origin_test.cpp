// The snapshot-origin devices and their layer: create, resize, destroy, and the switch that enables them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_snapshot_origin.h"
#include "terv_space.h"
#include "terv_vspace.h"
#include "tlibc_file_key_value.h"
#include "tlibc_fixed_path.h"
#include "txm_internal_volumes.h"
#include "txm_md_model.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

constexpr const char *kDmsetup = "/sbin/dmsetup";

// Joins the arguments of each recorded call with single spaces, in call order, e.g. "create
// vol1-origin". Standard input is left out, so a test that checks the table reads StandInCalls
// itself.
std::vector<std::string> DmsetupCalls()
{
    std::vector<std::string> out;
    for (const auto &c : txmtest::StandInCalls(kDmsetup)) {
        std::string line;
        for (const auto &a : c.args) line += (line.empty() ? "" : " ") + a;
        out.push_back(line);
    }
    return out;
}

// Zeroes the record before filling it, so pNext is null and the empty default origin means that no
// device is recorded. Both the path and the pool path are /dev/md2, the name the failed delete
// below expects in its log line.
SPACE_INFO Volume(const char *reference, const char *origin = "")
{
    SPACE_INFO s{};
    snprintf(s.szReferencePath, sizeof(s.szReferencePath), "%s", reference);
    snprintf(s.szPath, sizeof(s.szPath), "/dev/md2");
    snprintf(s.szPoolPath, sizeof(s.szPoolPath), "/dev/md2");
    snprintf(s.szOriginDevPath, sizeof(s.szOriginDevPath), "%s", origin);
    s.spaceType = SPACE_TYPE_VOLUME;
    return s;
}

class SnapshotOrigin : public ::testing::Test {
protected:
    void SetUp() override
    {
        txmtest::PlaceStorageTools();
        // The size 64 reappears in the table as 131072 sectors: 64 * 1024 * 1024 / 512.
        txmtest::AttachDisk("/dev/md2", 64);
    }
};

TEST_F(SnapshotOrigin, CreateFeedsTheTableOnStandardInput)
{
    char out[128] = "";
    ASSERT_EQ(TERVSpaceSnapshotOriginCreate("/dev/md2", "/volume1", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "/dev/mapper/vol1-origin");
    const auto calls = txmtest::StandInCalls(kDmsetup);
    ASSERT_EQ(calls.size(), 1u);
    // The arguments hold nothing but the verb and the name; the table has to arrive through
    // standard input, which the next check covers.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"create", "vol1-origin"}));
    EXPECT_EQ(calls[0].input, "0 131072 snapshot-origin /dev/md2\n");

    // A failed create is logged with the line the shell would have run.
    txmtest::AnswerStandIn(kDmsetup, {"create"}, {{.status = 1}});
    // The whole number after "/volume" goes into the device name, so /volume12 gives vol12-origin
    // and not vol1-origin.
    EXPECT_EQ(TERVSpaceSnapshotOriginCreate("/dev/md2", "/volume12", out, sizeof(out)), -1);
    // A failed create leaves the caller's buffer alone: it still holds the name from the first
    // call.
    EXPECT_STREQ(out, "/dev/mapper/vol1-origin");
    EXPECT_TRUE(txmtest::SyslogContains("Creating snapshot-origin of [echo 0 131072 snapshot-origin /dev/md2 | "
                                        "dmsetup create vol12-origin 2>&1 > /dev/null] is failed"));

    // Set keeps an origin the record holds; paths of no volume number make
    // none.
    txmtest::ClearStandInCalls();
    SPACE_INFO held = Volume("/volume1", "/dev/mapper/vol1-origin");
    EXPECT_EQ(TERVSpaceSnapshotOriginSet(&held, "/dev/md2"), 0);
    // Each name breaks the number rule in its own way: zero, letters in place of digits, letters
    // after the digit, no digit at all, and a minus sign.
    for (const char *reference : {"/volume0", "/volumeUSB1", "/volume1x", "/volume", "/volume-2"}) {
        SCOPED_TRACE(reference);
        SPACE_INFO none = Volume(reference);
        EXPECT_EQ(TERVSpaceSnapshotOriginSet(&none, "/dev/md2"), -1);
        EXPECT_STREQ(none.szOriginDevPath, "");
    }
    // Covers both halves above: keeping a held origin and refusing a bad path must each finish
    // without running dmsetup.
    EXPECT_TRUE(DmsetupCalls().empty());
}

TEST_F(SnapshotOrigin, ResizeStopsAtTheFirstFailedStep)
{
    // A volume with no recorded origin has nothing to resize, which counts as success and not as
    // an error.
    SPACE_INFO without = Volume("/volume1");
    EXPECT_EQ(TERVSpaceSnapshotOriginResize(&without, "/dev/md2"), 0);
    // With an origin recorded the volume number is needed to name the device, so a path that gives
    // none fails before dmsetup is run.
    SPACE_INFO unparsed = Volume("/volume0", "/dev/mapper/vol0-origin");
    EXPECT_EQ(TERVSpaceSnapshotOriginResize(&unparsed, "/dev/md2"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Can't parse Volume /volume0"));
    EXPECT_TRUE(DmsetupCalls().empty());

    SPACE_INFO space = Volume("/volume3", "/dev/mapper/vol3-origin");
    ASSERT_EQ(TERVSpaceSnapshotOriginResize(&space, "/dev/md2"), 0);
    // The order matters to device-mapper: reload puts the new table in the inactive slot, and
    // resume after the suspend makes it the live one.
    EXPECT_EQ(DmsetupCalls(), (std::vector<std::string>{"reload vol3-origin", "suspend vol3-origin",
                                                        "resume vol3-origin"}));
    // Index 0 is the reload, the step that takes the table on standard input.
    EXPECT_EQ(txmtest::StandInCalls(kDmsetup)[0].input, "0 131072 snapshot-origin /dev/md2\n");

    txmtest::ClearStandInCalls();
    // Answers are matched on the leading arguments, so "suspend" alone catches "suspend
    // vol3-origin" while the reload before it still succeeds.
    txmtest::AnswerStandIn(kDmsetup, {"suspend"}, {{.status = 1}});
    EXPECT_EQ(TERVSpaceSnapshotOriginResize(&space, "/dev/md2"), -1);
    // No resume follows the failed suspend; the function gives up at that point with the reload
    // already done.
    EXPECT_EQ(DmsetupCalls(), (std::vector<std::string>{"reload vol3-origin", "suspend vol3-origin"}));
    EXPECT_TRUE(txmtest::SyslogContains("in executing: dmsetup suspend vol3-origin  2>&1 > /dev/null"));
}

TEST_F(SnapshotOrigin, DestroyOnlyTheRecordedDevice)
{
    // The device must be the one the volume's number leads to. For /volume1 that is vol1-origin,
    // so another mapper name is refused before any command runs.
    EXPECT_EQ(TERVSpaceSnapshotOriginDestroy("/volume1", "/dev/mapper/other"), -1);
    EXPECT_TRUE(DmsetupCalls().empty());
    ASSERT_EQ(TERVSpaceSnapshotOriginDestroy("/volume1", "/dev/mapper/vol1-origin"), 0);
    EXPECT_EQ(DmsetupCalls(), std::vector<std::string>{"remove vol1-origin"});

    // Delete clears the record only when the removal worked.
    SPACE_INFO space = Volume("/volume1", "/dev/mapper/vol1-origin");
    // Two answers are queued for the same command and used in turn: the first remove fails, the
    // second works.
    txmtest::AnswerStandIn(kDmsetup, {"remove"}, {{.status = 1}, {.status = 0}});
    EXPECT_EQ(TERVSpaceSnapshotOriginDelete(&space), -1);
    EXPECT_STREQ(space.szOriginDevPath, "/dev/mapper/vol1-origin");
    EXPECT_TRUE(txmtest::SyslogContains("Deleting snapshot-origin of /dev/md2 fail"));
    EXPECT_EQ(TERVSpaceSnapshotOriginDelete(&space), 0);
    EXPECT_STREQ(space.szOriginDevPath, "");
    SPACE_INFO none = Volume("/volume1");
    txmtest::ClearStandInCalls();
    // Deleting where no origin is recorded succeeds and runs nothing, so callers need not check
    // the record first.
    EXPECT_EQ(TERVSpaceSnapshotOriginDelete(&none), 0);
    EXPECT_TRUE(DmsetupCalls().empty());
}

TEST_F(SnapshotOrigin, FillAndInit)
{
    txmtest::MakeDirs("/dev/mapper");
    // Fill looks for a block device node, so one is made by hand; mknod for a block device needs
    // root's privileges.
    ASSERT_EQ(mknod("/dev/mapper/vol1-origin", S_IFBLK | 0600, makedev(7, 200)), 0);
    txmtest::WriteFile("/dev/mapper/vol2-origin", "");  // no block device
    // The first and third records name the same volume, whose node exists. Once the third becomes
    // an iSCSI space, its empty origin can be due to nothing but its type.
    SPACE_INFO spaces[3] = {Volume("/volume1"), Volume("/volume2"), Volume("/volume1")};
    spaces[2].spaceType = SPACE_TYPE_ISCSI;
    // The list is chained through a stack array, so it must not be handed to a function that frees
    // its records.
    spaces[0].pNext = &spaces[1];
    spaces[1].pNext = &spaces[2];
    EXPECT_EQ(TERVSpaceSnapshotOriginFill(nullptr), -1);
    ASSERT_EQ(TERVSpaceSnapshotOriginFill(spaces), 0);
    EXPECT_STREQ(spaces[0].szOriginDevPath, "/dev/mapper/vol1-origin");
    // A path of the right name is not enough: vol2-origin is a plain file here and is passed over.
    EXPECT_STREQ(spaces[1].szOriginDevPath, "");
    EXPECT_STREQ(spaces[2].szOriginDevPath, "");

    // Once per boot the origins left from before go; the marker keeps
    // later starts from touching them.
    txmtest::WriteFile(SNAPSHOT_ORIGIN_INIT_MARKER, "");
    // With the marker in place Init reports success and leaves the device node where it is.
    EXPECT_EQ(TERVSpaceSnapshotOriginInit(), 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/dev/mapper/vol1-origin"));
    txmtest::RemoveAll(SNAPSHOT_ORIGIN_INIT_MARKER);
    const VSPACE_LAYER_IMPL_ROW *row = TERVVSpaceImplGet(VSPACE_LAYER_SNAPSHOT_ORG);
    ASSERT_NE(row, nullptr);
    // The marker is gone by now, so the argument alone holds the cleanup back: 3 leaves the node,
    // while 1 below removes it and writes the marker.
    EXPECT_EQ(row->Init(row, 3), 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/dev/mapper/vol1-origin"));
    EXPECT_EQ(row->Init(row, 1), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/mapper/vol1-origin"));
    // Cleanup is less choosy than Fill: the plain file under an origin's name goes as well.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/mapper/vol2-origin"));
    EXPECT_TRUE(tlibc::ExistsNoFollow(SNAPSHOT_ORIGIN_INIT_MARKER));

    // A marker that is not root's own file (another user's, a link) stands
    // for none: the origins still go, and root's own marker is made.
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "another user's file");
        // The node is made anew in each round, because the Init before it removed the last one.
        ASSERT_EQ(mknod("/dev/mapper/vol1-origin", S_IFBLK | 0600, makedev(7, 200)), 0);
        txmtest::RemoveAll(SNAPSHOT_ORIGIN_INIT_MARKER);
        if (link) {
            // The link's target exists when Init starts, so a check that followed links would take
            // the marker for present and skip the cleanup.
            ASSERT_EQ(symlink("/dev/mapper/vol1-origin", SNAPSHOT_ORIGIN_INIT_MARKER), 0);
        } else {
            txmtest::WriteFile(SNAPSHOT_ORIGIN_INIT_MARKER, "");
            ASSERT_EQ(chown(SNAPSHOT_ORIGIN_INIT_MARKER, 65534, 65534), 0);
        }
        EXPECT_EQ(TERVSpaceSnapshotOriginInit(), 0);
        EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/mapper/vol1-origin"));
        EXPECT_TRUE(tlibc::IsOwnFile(SNAPSHOT_ORIGIN_INIT_MARKER));
    }

    // His file put at the free name while the origins go (an "rm" first on
    // the search path stands for him) does not keep root's marker away.
    ASSERT_EQ(mknod("/dev/mapper/vol1-origin", S_IFBLK | 0600, makedev(7, 200)), 0);
    txmtest::RemoveAll(SNAPSHOT_ORIGIN_INIT_MARKER);
    const std::string marker = SNAPSHOT_ORIGIN_INIT_MARKER;
    // The script drops the file at the marker's path in the middle of the cleanup, after Init has
    // looked for the marker and before it makes its own. It then hands over to /bin/rm by full
    // path, since a bare "rm" would find the script again.
    txmtest::PlaceTool("/run/his/rm", "#!/bin/sh\necho his >" + marker + "\nchown 65534:65534 " + marker +
                                          "\nexec /bin/rm \"$@\"\n");
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", ("/run/his:" + path).c_str(), 1);
    EXPECT_EQ(TERVSpaceSnapshotOriginInit(), 0);
    // PATH belongs to the whole process, so it is put back before the checks and for the tests
    // that follow.
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/mapper/vol1-origin"));
    EXPECT_TRUE(tlibc::IsOwnFile(SNAPSHOT_ORIGIN_INIT_MARKER));
}

TEST_F(SnapshotOrigin, RowOperations)
{
    const VSPACE_LAYER_IMPL_ROW *row = TERVVSpaceImplGet(VSPACE_LAYER_SNAPSHOT_ORG);
    ASSERT_NE(row, nullptr);
    SPACE_INFO space = Volume("/volume1");
    // Load and Create take no buffer size, so the buffer is given the full VSPACE_DEV_LEN.
    char out[VSPACE_DEV_LEN] = "";
    VSPACE_LOAD_REQ load{"/dev/md2", &space, nullptr};
    ASSERT_EQ(row->Load(row, &load, out), 0);
    EXPECT_STREQ(out, "/dev/mapper/vol1-origin");
    // Load does two things on success: it returns the new device to stack the next layer on, and
    // it records it in the space for the later unload.
    EXPECT_STREQ(space.szOriginDevPath, "/dev/mapper/vol1-origin");
    VSPACE_LOAD_REQ noSpace{"/dev/md2", nullptr, nullptr};
    // The device name comes from the space's volume path, so a request without a space fails. The
    // call list checked below shows that it ran no command.
    EXPECT_EQ(row->Create(row, &noSpace, out), -1);

    VSPACE_UNLOAD_REQ unload{"/dev/mapper/vol1-origin", &space};
    ASSERT_EQ(row->Unload(row, &unload), 0);
    EXPECT_STREQ(space.szOriginDevPath, "");
    EXPECT_EQ(DmsetupCalls(), (std::vector<std::string>{"create vol1-origin", "remove vol1-origin"}));

    // Starts at 0 so that the 1 below is known to have been written by the call, which accepts a
    // null request.
    int alive = 0;
    EXPECT_EQ(row->StatusGet(row, nullptr, &alive), 0);
    EXPECT_EQ(alive, 1);
    VSPACE_CANDO_REQ volume{SPACE_TYPE_VOLUME, nullptr, VSPACE_ACTION_CREATE, 1};
    VSPACE_CANDO_REQ iscsi{SPACE_TYPE_ISCSI, nullptr, VSPACE_ACTION_CREATE, 1};
    EXPECT_EQ(row->CanDo(row, &volume), 1);
    EXPECT_EQ(row->CanDo(row, &iscsi), 0);
    EXPECT_EQ(row->CanDo(row, nullptr), 0);
    // The row has no Change operation, so code that walks the layers must test this pointer before
    // calling it.
    EXPECT_EQ(row->Change, nullptr);

    struct Case {
        const char *supported, *enabled;
        int want;
    };
    // Both keys must read "yes". A null stands for a key missing from its file, which counts the
    // same as "no".
    const Case cases[] = {{"yes", "yes", 1}, {"yes", "no", 0}, {"no", "yes", 0}, {nullptr, "yes", 0}, {"yes", nullptr, 0}};
    for (const Case &c : cases) {
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", c.supported ? std::string("supportsnapshot=\"") + c.supported + "\"\n" : "");
        txmtest::WriteFile("/etc/tervinfo.conf", c.enabled ? std::string("enable_snapshot_origin=\"") + c.enabled + "\"\n" : "");
        EXPECT_EQ(row->IsSupported(row), c.want) << (c.supported ? c.supported : "-") << (c.enabled ? c.enabled : "-");
    }
}

// Starts from a machine that supports snapshots but has the switch at "no", with two unmounted
// volumes on md2 and md3, so each test can tell whether enabling really changed the file.
class SnapshotOriginSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        txmtest::PlaceStorageTools();
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportsnapshot=\"yes\"\n");
        txmtest::WriteFile("/etc/tervinfo.conf", "enable_snapshot_origin=\"no\"\n");
        machine_.AddRaidVolume({.array = {.md = 2}, .path = "/volume1", .mounted = false});
        machine_.AddRaidVolume({.array = {.md = 3, .members = {"sdc3", "sdd3"}}, .path = "/volume2", .mounted = false});
        machine_.Write();
    }
    // Reads the value back from the configuration file, so the tests see what was stored and not
    // what the call reported.
    static std::string Switch()
    {
        char value[16] = "";
        TLIBCFileGetKeyValue("/etc/tervinfo.conf", "enable_snapshot_origin", value, sizeof(value), 0);
        return value;
    }
    txmtest::InternalVolumes machine_;
};

TEST_F(SnapshotOriginSwitch, EnableKeepsTheSwitchWhenOneOriginIsMade)
{
    // Naming the device in the match makes just the first volume fail; the create for vol2-origin
    // still succeeds.
    txmtest::AnswerStandIn(kDmsetup, {"create", "vol1-origin"}, {{.status = 1}});
    // One origin made out of two is enough for success. The failed volume is logged and does not
    // stop the loop from reaching the next.
    ASSERT_EQ(TERVSpaceSnapshotOriginEnable(), 0);
    EXPECT_EQ(Switch(), "yes");
    EXPECT_EQ(DmsetupCalls(), (std::vector<std::string>{"create vol1-origin", "create vol2-origin"}));
    EXPECT_TRUE(txmtest::SyslogContains("failed to create snapshot-origin on [/volume1]"));
    // The layer status file records the origin made.
    const std::string status = txmtest::ReadFile(VSPACE_LAYER_STATUS_FILE);
    EXPECT_NE(status.find("SNAPSHOT_ORG:/dev/mapper/vol2-origin"), std::string::npos) << status;
    EXPECT_EQ(status.find("vol1-origin"), std::string::npos) << status;

    // Disable removes the layer of every volume that has one.
    txmtest::ClearStandInCalls();
    ASSERT_EQ(TERVSpaceSnapshotOriginDisable(), 0);
    // No remove is issued for vol1-origin, because its create failed and it never entered the
    // layer status.
    EXPECT_EQ(DmsetupCalls(), std::vector<std::string>{"remove vol2-origin"});
    EXPECT_EQ(txmtest::ReadFile(VSPACE_LAYER_STATUS_FILE).find("SNAPSHOT_ORG"), std::string::npos);
}

TEST_F(SnapshotOriginSwitch, EnableTurnsTheSwitchBackWhenNoOriginIsMade)
{
    txmtest::AnswerStandIn(kDmsetup, {"create"}, {{.status = 1}});
    // The single failing answer serves both creates, so no origin comes up and the switch must
    // return to "no". Both volumes are still tried, hence two calls.
    EXPECT_EQ(TERVSpaceSnapshotOriginEnable(), -1);
    EXPECT_EQ(Switch(), "no");
    EXPECT_EQ(DmsetupCalls().size(), 2u);
}

}  // namespace

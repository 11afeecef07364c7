// Layer stacks over a space: create, delete, lookups, entries, walks, changes and the status file's lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "terv_raid.h"
#include "terv_space.h"
#include "terv_vspace.h"
#include "terv_vspace_rows.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "txm_ha_library.h"
#include "txm_test.h"

namespace {

// Drives the layer calls with kRows, a table of recording operations, so no block device is
// needed. The operations append to gCalls, which lets a test compare the exact order of unloads,
// creates, deletes and loads, while gFailing and gChangeResult make a chosen one fail. The state
// under test is the status file, one line per space keyed by UUID, and its persistent copy. Calls
// in terv_storage take the row table as an argument; the TERVVSpace calls take none. The recorder
// is global, so the VSpace fixture resets it before each test.
constexpr const char *kStatus = VSPACE_LAYER_STATUS_FILE;
constexpr const char *kConf = VSPACE_LAYER_CONF_FILE;

// Rows that record each call as "NAME Op argument" and give each layer the
// device "/dev/<name>" (or "/dev/<name>2" when loaded again).
std::vector<std::string> gCalls;
std::set<std::string> gFailing;  // "NAME Op" entries that fail
// What RecChange returns; gFailing has no say there.
int gChangeResult = 0;

// Appends before it looks in gFailing, so a call that fails is still on record. The failure key
// leaves out the argument: "SNAPSHOT_ORG Create" fails on whatever device it is given.
int Record(const VSPACE_LAYER_IMPL_ROW *row, const char *op, const std::string &arg)
{
    gCalls.push_back(std::string(row->name) + " " + op + (arg.empty() ? "" : " " + arg));
    return gFailing.count(std::string(row->name) + " " + op) != 0 ? -1 : 0;
}

// The trailing 2 tells a test which operation produced a device: /dev/FCACHE2 can only come from
// Load.
std::string Dev(const VSPACE_LAYER_IMPL_ROW *row, bool again)
{
    return std::string("/dev/") + row->name + (again ? "2" : "");
}

// Records the device the layer is put on, and writes out only on success.
int RecCreate(const VSPACE_LAYER_IMPL_ROW *row, const VSPACE_LOAD_REQ *req, char *out)
{
    if (Record(row, "Create", req->szDevice) < 0) return -1;
    snprintf(out, VSPACE_DEV_LEN, "%s", Dev(row, false).c_str());
    return 0;
}
int RecLoad(const VSPACE_LAYER_IMPL_ROW *row, const VSPACE_LOAD_REQ *req, char *out)
{
    if (Record(row, "Load", req->szDevice) < 0) return -1;
    snprintf(out, VSPACE_DEV_LEN, "%s", Dev(row, true).c_str());
    return 0;
}
// Records the layer's own device and then the one below it, so a test can check that the right
// lower device was passed down.
int RecDelete(const VSPACE_LAYER_IMPL_ROW *row, const VSPACE_DELETE_REQ *req)
{
    return Record(row, "Delete", std::string(req->szLayerDev) + " " + req->szUnderDev);
}
int RecUnload(const VSPACE_LAYER_IMPL_ROW *row, const VSPACE_UNLOAD_REQ *req)
{
    return Record(row, "Unload", req->szLayerDev);
}
// Ignores the result of Record and returns gChangeResult, so a test can choose codes other than
// -1. A null new UUID is recorded as "-".
int RecChange(const VSPACE_LAYER_IMPL_ROW *row, const VSPACE_CHANGE_REQ *req)
{
    Record(row, "Change", std::string(req->szUUID) + " " + (req->szNewRaidUUID ? req->szNewRaidUUID : "-"));
    return gChangeResult;
}
int RecResize(const VSPACE_LAYER_IMPL_ROW *row, const VSPACE_RESIZE_REQ *req)
{
    return Record(row, "OnlineResize", req->szUnderDev);
}
// Answers 1 for yes and 0 for no, and stays out of gCalls so that permission questions do not
// disturb the expected call lists. Its failure key carries the action number, as in "HA CanDo 0".
int RecCanDo(const VSPACE_LAYER_IMPL_ROW *row, const VSPACE_CANDO_REQ *req)
{
    return gFailing.count(std::string(row->name) + " CanDo " + std::to_string(req->action)) != 0 ? 0 : 1;
}
int RecSupported(const VSPACE_LAYER_IMPL_ROW *) { return 1; }

// Change and resize are parameters because a null pointer there means the layer lacks the
// operation, which several tests depend on.
#define REC_ROW(id, name, change, resize)                                                                        \
    {                                                                                                            \
        id, name, RecCreate, RecDelete, RecLoad, RecUnload, change, resize, nullptr, nullptr, RecCanDo,          \
            RecSupported, nullptr, nullptr, nullptr, nullptr                                                     \
    }

// The order is the order of the stack, bottom first: HA, then SNAPSHOT_ORG, then FCACHE. FCACHE
// has Change but no resize, the other two the reverse. The row with id 0 and a null name ends the
// table.
const VSPACE_LAYER_IMPL_ROW kRows[] = {
    REC_ROW(VSPACE_LAYER_HA, "HA", nullptr, RecResize),
    REC_ROW(VSPACE_LAYER_SNAPSHOT_ORG, "SNAPSHOT_ORG", nullptr, RecResize),
    REC_ROW(VSPACE_LAYER_FCACHE, "FCACHE", RecChange, nullptr),
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
};

// A volume on "/dev/md2" whose UUID is its array's.
struct Volume : tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree> {
    explicit Volume(const char *md = "/dev/md2", const char *uuid = "uuid-md2", const char *ref = "/volume1")
        : Slot(TERVSpaceInfoAlloc())
    {
        snprintf(p->szPath, sizeof(p->szPath), "%s", md);
        snprintf(p->szPoolPath, sizeof(p->szPoolPath), "%s", md);
        snprintf(p->szReferencePath, sizeof(p->szReferencePath), "%s", ref);
        p->spaceType = SPACE_TYPE_VOLUME;
        p->devType = SPACE_DEV_RAID;
        RAID_INFO *raid = TERVRaidInfoAlloc();
        snprintf(raid->szPath, sizeof(raid->szPath), "%s", md);
        // This UUID is the key of the space's line in the status file, so it must match the text
        // passed to Status.
        snprintf(raid->szUUID, sizeof(raid->szUUID), "%s", uuid);
        TERVRaidListPush(&p->pRaidList, raid);
        p->pRaidList->useCount = 1;
    }
};

// Clears what an earlier test recorded and makes the folder of the persistent copy. It writes no
// status file; a test that needs one calls Status.
class VSpace : public testing::Test {
protected:
    void SetUp() override
    {
        gCalls.clear();
        gFailing.clear();
        gChangeResult = 0;
        txmtest::MakeDirs("/etc/space");
    }
    static void Status(const std::string &lines) { txmtest::WriteFile(kStatus, lines); }
};

TEST_F(VSpace, CreateTakesDownAndRebuildsTheLayersAbove)
{
    Volume v;
    Status("other=\"SPACE:/dev/md5,HA:/dev/drbd5,REFERENCE:/volume5\"\n"
           "uuid-md2=\"SPACE:/dev/md2,FCACHE:/dev/FCACHE,REFERENCE:/volume1\"\n");
    char top[VSPACE_DEV_LEN] = "";
    ASSERT_EQ(terv_storage::Create(kRows, v.p, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, top, sizeof(top)), 0);
    // FCACHE sits above SNAPSHOT_ORG in kRows, so it has to come off first and go back on top of
    // the new device.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"FCACHE Unload /dev/FCACHE", "SNAPSHOT_ORG Create /dev/md2",
                                                "FCACHE Load /dev/SNAPSHOT_ORG"}));
    EXPECT_STREQ(top, "/dev/FCACHE2");
    // The new layer is placed by table order, before FCACHE. FCACHE keeps the device name it had
    // in the file, while top carries the one Load returned. The line of the other space stays as
    // it was, in its place.
    const std::string want = "other=\"SPACE:/dev/md5,HA:/dev/drbd5,REFERENCE:/volume5\"\n"
                             "uuid-md2=\"SPACE:/dev/md2,SNAPSHOT_ORG:/dev/SNAPSHOT_ORG,FCACHE:/dev/FCACHE,"
                             "REFERENCE:/volume1\"\n";
    EXPECT_EQ(txmtest::ReadFile(kStatus), want);
    EXPECT_EQ(txmtest::ReadFile(kConf), want);
    // The space in memory is brought up to date as well: the highest layer's device from the line,
    // and the snapshot layer's device as the origin.
    EXPECT_STREQ(v.p->szLayerDevPath, "/dev/FCACHE");
    EXPECT_STREQ(v.p->szOriginDevPath, "/dev/SNAPSHOT_ORG");

    // A layer the space has is not created again, and nothing is called.
    gCalls.clear();
    int unload = -1;
    EXPECT_EQ(terv_storage::CanDo(kRows, v.p, VSPACE_ACTION_CREATE, VSPACE_LAYER_SNAPSHOT_ORG, &unload), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_ACTION_NOT_ALLOWED);
    // The refusal comes before FCACHE is unloaded, so a pointless create does not interrupt the
    // stack.
    EXPECT_EQ(terv_storage::Create(kRows, v.p, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, top, sizeof(top)), -1);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(VSpace, AFailedCreateRebuildsOnTheOldDeviceAndKeepsTheLine)
{
    Volume v;
    const std::string line = "uuid-md2=\"SPACE:/dev/md2,HA:/dev/HA,FCACHE:/dev/FCACHE,REFERENCE:/volume1\"\n";
    Status(line);
    gFailing = {"SNAPSHOT_ORG Create"};
    char top[VSPACE_DEV_LEN] = "";
    EXPECT_EQ(terv_storage::Create(kRows, v.p, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, top, sizeof(top)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SYSTEM_FAILED);
    // HA lies below SNAPSHOT_ORG and is not touched. The create is tried on /dev/HA, and after it
    // fails FCACHE is loaded on that same device, which restores the stack.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"FCACHE Unload /dev/FCACHE", "SNAPSHOT_ORG Create /dev/HA",
                                                "FCACHE Load /dev/HA"}));
    // top is filled although the call returns -1, so a caller can still learn where the rebuilt
    // stack ends.
    EXPECT_STREQ(top, "/dev/FCACHE2");
    EXPECT_EQ(txmtest::ReadFile(kStatus), line);

    // A layer that does not unload stops the creation before anything else.
    gCalls.clear();
    gFailing = {"FCACHE Unload"};
    EXPECT_EQ(terv_storage::Create(kRows, v.p, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, top, sizeof(top)), -1);
    // No Create and no Load follows: FCACHE is still in place, so nothing may be put under it and
    // there is nothing to rebuild.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"FCACHE Unload /dev/FCACHE"}));
}

TEST_F(VSpace, DeleteOneLayerThenAll)
{
    Volume v;
    Status("uuid-md2=\"SPACE:/dev/md2,HA:/dev/HA,SNAPSHOT_ORG:/dev/SNAPSHOT_ORG,FCACHE:/dev/FCACHE,"
           "REFERENCE:/volume1\"\n"
           "other=\"SPACE:/dev/md5,HA:/dev/drbd5,REFERENCE:/volume5\"\n");
    char top[VSPACE_DEV_LEN] = "";
    ASSERT_EQ(terv_storage::Delete(kRows, v.p, VSPACE_LAYER_SNAPSHOT_ORG, top, sizeof(top)), 0);
    // The deleted layer is told that /dev/HA is below it, and FCACHE is then loaded there, closing
    // the gap in the stack.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"FCACHE Unload /dev/FCACHE",
                                                "SNAPSHOT_ORG Delete /dev/SNAPSHOT_ORG /dev/HA",
                                                "FCACHE Load /dev/HA"}));
    EXPECT_STREQ(top, "/dev/FCACHE2");
    // The line is rewritten where it stood, still ahead of the other space's line.
    EXPECT_EQ(txmtest::Lines(txmtest::ReadFile(kStatus))[0],
              "uuid-md2=\"SPACE:/dev/md2,HA:/dev/HA,FCACHE:/dev/FCACHE,REFERENCE:/volume1\"");

    // A layer the space lacks is not handed to its Delete.
    gCalls.clear();
    EXPECT_EQ(terv_storage::Delete(kRows, v.p, VSPACE_LAYER_SNAPSHOT_ORG, top, sizeof(top)), -1);
    // A missing layer has its own code here, unlike the TLIBC_ERR_ACTION_NOT_ALLOWED of a create
    // that finds the layer present.
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    EXPECT_TRUE(gCalls.empty());

    // All layers go from the top down, each told the device below it; the
    // line leaves the status file and its persistent copy.
    char path[VSPACE_DEV_LEN] = "";
    ASSERT_EQ(terv_storage::DeleteAll(kRows, v.p, path, sizeof(path)), 0);
    // The devices come from the status line, so FCACHE is deleted as /dev/FCACHE, not as the
    // /dev/FCACHE2 its reload returned.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"FCACHE Delete /dev/FCACHE /dev/HA", "HA Delete /dev/HA /dev/md2"}));
    // With no layer left, the path handed back is the space's own device.
    EXPECT_STREQ(path, "/dev/md2");
    const std::string rest = "other=\"SPACE:/dev/md5,HA:/dev/drbd5,REFERENCE:/volume5\"\n";
    EXPECT_EQ(txmtest::ReadFile(kStatus), rest);
    EXPECT_EQ(txmtest::ReadFile(kConf), rest);
}

TEST_F(VSpace, DeletingTheOnlyLayerKeepsALineWithoutLayers)
{
    Volume v;
    Status("uuid-md2=\"SPACE:/dev/md2,SNAPSHOT_ORG:/dev/SNAPSHOT_ORG,REFERENCE:/volume1\"\n");
    // A null buffer of size 0 is accepted when the caller does not want the top device.
    ASSERT_EQ(terv_storage::Delete(kRows, v.p, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, 0), 0);
    // Taking off the last layer with Delete keeps a line of SPACE and REFERENCE, whereas DeleteAll
    // removes the line.
    EXPECT_EQ(txmtest::ReadFile(kStatus), "uuid-md2=\"SPACE:/dev/md2,REFERENCE:/volume1\"\n");

    // A failing Delete leaves the line and the layers above are rebuilt on
    // the layer's own device.
    Status("uuid-md2=\"SPACE:/dev/md2,SNAPSHOT_ORG:/dev/SNAPSHOT_ORG,FCACHE:/dev/FCACHE,REFERENCE:/volume1\"\n");
    gFailing = {"SNAPSHOT_ORG Delete"};
    gCalls.clear();
    EXPECT_EQ(terv_storage::Delete(kRows, v.p, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, 0), -1);
    // The snapshot layer still exists after its Delete failed, so FCACHE must go back on it and
    // not on /dev/md2.
    EXPECT_EQ(gCalls.back(), "FCACHE Load /dev/SNAPSHOT_ORG");
    // Assigning the set drops the earlier failure. FCACHE is the top layer and so the first to go,
    // and its failure has to leave it in the file.
    gFailing = {"FCACHE Delete"};
    EXPECT_EQ(terv_storage::DeleteAll(kRows, v.p, nullptr, 0), -1);
    EXPECT_NE(txmtest::ReadFile(kStatus).find("FCACHE:/dev/FCACHE"), std::string::npos);
}

TEST_F(VSpace, LayerPathAndSpacePathLookups)
{
    Status("uuid-md2=\"SPACE:/dev/md2,SNAPSHOT_ORG:/dev/snap2,REFERENCE:/volume1\"\n"
           "broken line\n"
           "uuid-md3=\"SPACE:/dev/md3,HA:/dev/drbd3,FCACHE:/dev/fc3,REFERENCE:/volume3\"\n");
    char buf[VSPACE_DEV_LEN] = "";
    // The space is named either by its reference path or by its device, with null for the other; a
    // later call uses "/volume1".
    ASSERT_EQ(terv_storage::LayerPathGet(kRows, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, "/dev/md2", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/dev/snap2");
    // Here the space is found but has no such layer, which is told apart from a space that is not
    // found.
    EXPECT_EQ(terv_storage::LayerPathGet(kRows, VSPACE_LAYER_HA, nullptr, "/dev/md2", buf, sizeof(buf)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(terv_storage::LayerPathGet(kRows, VSPACE_LAYER_HA, nullptr, "/dev/md9", buf, sizeof(buf)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC_FAILED);  // the scan ends at the broken line
    // No row of kRows has id 8, so the request is refused as a bad parameter.
    EXPECT_EQ(terv_storage::LayerPathGet(kRows, 8, nullptr, "/dev/md2", buf, sizeof(buf)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // The space of any layer device; broken lines are passed over.
    ASSERT_EQ(terv_storage::LayerSpacePathGet(kRows, "/dev/fc3", buf, sizeof(buf)), 0);
    // The line of md3 comes after the broken one, so this lookup must read on where LayerPathGet
    // gives up.
    EXPECT_STREQ(buf, "/dev/md3");
    EXPECT_EQ(terv_storage::LayerSpacePathGet(kRows, "/dev/fc9", buf, sizeof(buf)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_EXIST);

    // With the broken line gone, the same search for /dev/md9 reaches the end of the file and
    // reports TLIBC_ERR_NOT_EXIST instead of TLIBC_ERR_EXEC_FAILED.
    Status("uuid-md2=\"SPACE:/dev/md2,SNAPSHOT_ORG:/dev/snap2,REFERENCE:/volume1\"\n");
    EXPECT_EQ(terv_storage::LayerPathGet(kRows, VSPACE_LAYER_HA, nullptr, "/dev/md9", buf, sizeof(buf)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_EXIST);
    ASSERT_EQ(terv_storage::LayerPathGet(kRows, VSPACE_LAYER_SNAPSHOT_ORG, "/volume1", nullptr, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/dev/snap2");

    // The public form reads the same file.
    EXPECT_EQ(TERVVSpaceLayerPathGet(VSPACE_LAYER_HA, nullptr, "/dev/md2", buf, sizeof(buf)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(TERVVSpaceLayerPathGet(VSPACE_LAYER_HA, nullptr, "/dev/md7", buf, sizeof(buf)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_EXIST);
}

TEST_F(VSpace, EntriesParseAndFormatInTableOrder)
{
    tlibc::SzHash table(TLIBCSzHashAlloc(512));
    VSPACE_LAYER_ENTRY *list = nullptr;
    // The text has an empty item, a name without a row and layers out of order, to show how the
    // list and the table treat them.
    ASSERT_EQ(terv_storage::EntryParse(kRows, "SPACE:/dev/md2,,FCACHE:/dev/fc,odd:x,HA:/dev/drbd,REFERENCE:/v1",
                                     &table.p, &list),
              0);
    std::vector<std::pair<int, std::string>> items;
    for (auto *e = list; e != nullptr; e = e->pNext) items.emplace_back(e->type, std::string(e->szName) + "=" + e->szValue);
    TERVVSpaceLayerEntryListFree(list);
    // The list follows the text: the empty item is skipped, a layer carries its row's id, and a
    // name without a row gets -1.
    EXPECT_EQ(items, (std::vector<std::pair<int, std::string>>{{-1, "SPACE=/dev/md2"},
                                                               {1, "FCACHE=/dev/fc"},
                                                               {-1, "odd=x"},
                                                               {4, "HA=/dev/drbd"},
                                                               {-1, "REFERENCE=/v1"}}));
    char *text = terv_storage::EntryToStr(kRows, table.p);
    // Formatting goes by the rows instead: SPACE first, layers in table order, REFERENCE last.
    // "odd" has no row and is dropped.
    EXPECT_STREQ(text, "SPACE:/dev/md2,HA:/dev/drbd,FCACHE:/dev/fc,REFERENCE:/v1");
    // The caller owns the string and releases it with free.
    free(text);

    // An item without ":" ends the parse; what came before it stays.
    TLIBCSzHashClear(table.p);
    ASSERT_EQ(terv_storage::EntryParse(kRows, "SPACE:/dev/md2,SNAPSHOT_ORG,FCACHE:/dev/fc", &table.p, nullptr), 0);
    // Only SPACE was stored. FCACHE is well formed but comes after the bad item, and the parse
    // still returns 0.
    EXPECT_EQ(table.p->nItem, 1);
    // The table must exist beforehand: parsing into a null one is an error and does not create it.
    TLIB_SZHASH *none = nullptr;
    EXPECT_EQ(terv_storage::EntryParse(kRows, "SPACE:x", &none, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCSzHashClear(table.p);
    // An empty table gives a null pointer, not an empty string, so callers have to check before
    // using the text.
    EXPECT_EQ(terv_storage::EntryToStr(kRows, table.p), nullptr);
}

TEST_F(VSpace, ATableOfOnlySpaceAndReferenceRemovesTheLine)
{
    Status("uuid-md2=\"SPACE:/dev/md2,HA:/dev/HA,REFERENCE:/volume1\"\nkeep=\"SPACE:/dev/md4,REFERENCE:/v4\"\n");
    tlibc::SzHash table(TLIBCSzHashAlloc(512));
    TLIBCSzHashSetValue(&table.p, "SPACE", "/dev/md2");
    TLIBCSzHashSetValue(&table.p, "REFERENCE", "/volume1");
    // The UUID entry decides the outcome: with it a table without layers still keeps its line, and
    // without it the line is removed. The entry itself is not written to the file.
    TLIBCSzHashSetValue(&table.p, "UUID", "uuid-md2");
    ASSERT_EQ(terv_storage::LayerSet(kRows, "uuid-md2", table.p), 0);
    EXPECT_EQ(txmtest::Lines(txmtest::ReadFile(kStatus))[0], "uuid-md2=\"SPACE:/dev/md2,REFERENCE:/volume1\"");
    TLIBCSzHashRemoveKey(table.p, "UUID");
    ASSERT_EQ(terv_storage::LayerSet(kRows, "uuid-md2", table.p), 0);
    EXPECT_EQ(txmtest::ReadFile(kStatus), "keep=\"SPACE:/dev/md4,REFERENCE:/v4\"\n");
    EXPECT_EQ(txmtest::ReadFile(kConf), "keep=\"SPACE:/dev/md4,REFERENCE:/v4\"\n");
}

TEST_F(VSpace, CanDoByActionAndLayersPresent)
{
    Volume v;
    Status("uuid-md2=\"SPACE:/dev/md2,FCACHE:/dev/fc,REFERENCE:/volume1\"\n");
    // This space has no line in the status file, so it counts as having no layers.
    Volume bare("/dev/md3", "uuid-md3", "/volume3");
    // mustUnload is compared only when the action is allowed, and err 0 means the code is not
    // checked.
    struct Case {
        SPACE_INFO *space;
        int action, id;
        int allowed, mustUnload, err;
    };
    // Presence works both ways. Action 0 is refused for FCACHE, which v has, and allowed for HA,
    // which it lacks; action 4 is the opposite. Action 13 and layer id 8 are unknown and fail with
    // codes of their own.
    const Case cases[] = {
        {v.p, 0, VSPACE_LAYER_FCACHE, 0, 0, TLIBC_ERR_ACTION_NOT_ALLOWED},
        {v.p, 0, VSPACE_LAYER_HA, 1, 0, 0},
        {v.p, 5, 0, 1, 0, 0},
        {v.p, 1, VSPACE_LAYER_FCACHE, 1, 1, 0},
        {bare.p, 3, VSPACE_LAYER_ALL, 1, 0, 0},
        {v.p, 4, VSPACE_LAYER_FCACHE, 1, 1, 0},
        {v.p, 4, VSPACE_LAYER_HA, 0, 0, TLIBC_ERR_ACTION_NOT_ALLOWED},
        {v.p, 11, 0, 1, 1, 0},     // the flash cache cannot resize online
        {bare.p, 11, 0, 1, 0, 0},
        {v.p, 12, VSPACE_LAYER_ALL, 1, 0, 0},
        {v.p, 13, 0, 0, 0, TLIBC_ERR_BAD_PARAMETER},
        {v.p, 0, 8, 0, 0, TLIBC_ERR_CODE_BC00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.space->szPath << " action " << c.action << " id " << c.id);
        // Cleared for each case, so a code left by the one before cannot pass for this one's.
        TLIBCErrSetCode(0);
        // -1 is neither answer, so an allowed action has to write the flag itself.
        int unload = -1;
        EXPECT_EQ(terv_storage::CanDo(kRows, c.space, c.action, c.id, &unload), c.allowed);
        if (c.allowed) {
            EXPECT_EQ(unload, c.mustUnload);
        }
        if (c.err != 0) {
            EXPECT_EQ(TLIBCErrGet(), c.err);
        }
    }
    // The row itself may refuse.
    gFailing = {"HA CanDo 0"};
    // HA was allowed for this space in the table above, so the refusal comes from the row alone,
    // and it has its own code. The flag pointer may be null.
    EXPECT_EQ(terv_storage::CanDo(kRows, v.p, 0, VSPACE_LAYER_HA, nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PERMISSION_DENIED);
}

TEST_F(VSpace, WalksFindTheDeviceBelowAndUnloadOnlyAbove)
{
    // SNAPSHOT_ORG is left out on purpose, so the walks have to step over a gap between HA and
    // FCACHE.
    tlibc::SzHash table(TLIBCSzHashAlloc(512));
    TLIBCSzHashSetValue(&table.p, "SPACE", "/dev/md2");
    TLIBCSzHashSetValue(&table.p, "HA", "/dev/drbd2");
    TLIBCSzHashSetValue(&table.p, "FCACHE", "/dev/fc2");
    char buf[VSPACE_DEV_LEN] = "";
    struct Case {
        int id;
        const char *under;
    };
    // FCACHE finds HA past the gap. SNAPSHOT_ORG need not be in the table: it gets the device it
    // would sit on. HA is the lowest layer, so the space's own device answers.
    for (const Case &c : {Case{VSPACE_LAYER_FCACHE, "/dev/drbd2"}, Case{VSPACE_LAYER_SNAPSHOT_ORG, "/dev/drbd2"},
                          Case{VSPACE_LAYER_HA, "/dev/md2"}}) {
        ASSERT_EQ(terv_storage::UnderPathGet(kRows, c.id, table.p, buf, sizeof(buf)), 0);
        EXPECT_STREQ(buf, c.under) << c.id;
    }
    Volume v;
    ASSERT_EQ(terv_storage::UnloadAbove(kRows, "u", v.p, VSPACE_LAYER_SNAPSHOT_ORG, table.p,
                                      VSPACE_UNLOAD_ABOVE_UNDER, buf, sizeof(buf)),
              0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"FCACHE Unload /dev/fc2"}));
    // With this flag the buffer receives the device below the named layer, here HA's, because
    // SNAPSHOT_ORG itself is not in the table.
    EXPECT_STREQ(buf, "/dev/drbd2");
    // The unloaded layer keeps its entry, so the table still tells what has to be loaded again.
    EXPECT_STREQ(TLIBCSzHashGetValue(table.p, "FCACHE"), "/dev/fc2");

    // Unload all goes top down, keeps a mask and ends on the space itself.
    gCalls.clear();
    int mask = 0;
    ASSERT_EQ(terv_storage::UnloadAll(kRows, "/dev/md2", &table.p, buf, sizeof(buf), &mask), 0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"FCACHE Unload /dev/fc2", "HA Unload /dev/drbd2"}));
    EXPECT_EQ(mask, VSPACE_LAYER_FCACHE | VSPACE_LAYER_HA);
    EXPECT_STREQ(buf, "/dev/md2");
    // Unlike UnloadAbove, this call takes the layers it unloaded out of the table; the mask is
    // what remains to tell which they were.
    EXPECT_EQ(TLIBCSzHashGetValue(table.p, "HA"), nullptr);
}

TEST_F(VSpace, MissingOperationsAndChangeResults)
{
    Volume v;
    tlibc::SzHash table(TLIBCSzHashAlloc(512));
    TLIBCSzHashSetValue(&table.p, "SPACE", "/dev/md2");
    char buf[VSPACE_DEV_LEN] = "";
    // A row without Create makes no layer.
    const VSPACE_LAYER_IMPL_ROW bare[] = {
        {VSPACE_LAYER_SNAPSHOT_ORG, "SNAPSHOT_ORG", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr},
    };
    // A missing operation counts as -99. For Create and Load that has to become -1, since no
    // device exists to hand back; Change further down lets the same value pass.
    EXPECT_EQ(terv_storage::CreateById(bare, VSPACE_LAYER_SNAPSHOT_ORG, "/dev/md2", v.p, nullptr, &table.p, buf,
                                     sizeof(buf)),
              -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to create layer on device [/dev/md2] of space [/dev/md2], ret=-99"));
    EXPECT_EQ(terv_storage::LoadById(bare, VSPACE_LAYER_SNAPSHOT_ORG, v.p, "/dev/md2", nullptr, &table.p, buf,
                                   sizeof(buf)),
              -1);
    // Load reports the missing operation through the error code, where the check on Create reads
    // the log.
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NO_OPERATION);
    EXPECT_EQ(TERVVSpaceCanDo(v.p, VSPACE_ACTION_CREATE, VSPACE_LAYER_FCACHE, nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_INDEX_NOT_SUPPORTED);
    EXPECT_EQ(TERVVSpaceImplCanOnlineResize(VSPACE_LAYER_HA), 1);
    // The argument is a mask, and one layer that cannot resize online is enough to turn the answer
    // to 0.
    EXPECT_EQ(TERVVSpaceImplCanOnlineResize(VSPACE_LAYER_HA | VSPACE_LAYER_FCACHE), 0);
    VSPACE_CONF_ENTRY *confs = nullptr;
    // The count leaves out the closing entry, so three entries are followed by a fourth with id 0
    // and confs[3] is a valid index.
    ASSERT_EQ(TERVVSpaceConfEnum(&confs), 3);
    EXPECT_EQ(confs[0].id, VSPACE_LAYER_HA);
    EXPECT_EQ(confs[3].id, 0);
    TERVVSpaceConfFree(confs);

    // Change reaches only the rows that have it; -99 is no failure.
    txmtest::SyslogClear();
    // The order matters: the log is searched as a whole, so the message that -5 leaves would spoil
    // the check for VSPACE_NOTHING_DONE if it ran first. Change returns 0 for both, and the real
    // failure shows only in the log.
    for (int result : {VSPACE_NOTHING_DONE, -5}) {
        gChangeResult = result;
        EXPECT_EQ(terv_storage::Change(kRows, v.p, VSPACE_CHANGE_RAID_UUID, nullptr, "old", "new", VSPACE_LAYER_ALL),
                  0);
        EXPECT_EQ(txmtest::SyslogContains("Failed to change on vspace [FCACHE]"), result == -5);
    }
    // One call per round: HA and SNAPSHOT_ORG are in the mask too, but their rows have no Change.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"FCACHE Change old new", "FCACHE Change old new"}));
}

TEST_F(VSpace, ChangeAllMovesTheLineToTheNewUUID)
{
    Volume v;
    Status("uuid-md2=\"SPACE:/dev/md2,FCACHE:/dev/fc,REFERENCE:/volume1\"\n");
    // The flags choose which of the fields after the space apply; here both the reference path and
    // the UUID change.
    VSPACE_CHANGE_INFO info{VSPACE_CHANGE_REFERENCE | VSPACE_CHANGE_RAID_UUID, v.p, "/volume7", "uuid-new",
                            nullptr};
    ASSERT_EQ(terv_storage::ChangeAll(kRows, &info), 0);
    // The old UUID is not passed in by the caller, yet the row has to receive it. Two flags still
    // lead to a single call on FCACHE.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"FCACHE Change uuid-md2 uuid-new"}));
    EXPECT_EQ(txmtest::ReadFile(kStatus), "uuid-new=\"SPACE:/dev/md2,FCACHE:/dev/fc,REFERENCE:/volume7\"\n");
    // The space in memory must follow the file, or later lookups by its UUID would miss the
    // renamed line.
    EXPECT_STREQ(v.p->pRaidList->pRaidInfo->szUUID, "uuid-new");
    EXPECT_STREQ(v.p->szReferencePath, "/volume7");
    // No flags at all is an error, not a change that succeeds by doing nothing.
    VSPACE_CHANGE_INFO none{0, v.p, nullptr, nullptr, nullptr};
    EXPECT_EQ(terv_storage::ChangeAll(kRows, &none), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(VSpace, InfoCheckFillsTopAndOrigin)
{
    Volume v;
    // An old value shows that the check clears the field even when it finds no layers, and that a
    // missing status file is no failure.
    snprintf(v.p->szLayerDevPath, sizeof(v.p->szLayerDevPath), "stale");
    ASSERT_EQ(TERVVSpaceInfoCheck(v.p), 0);  // no status file
    EXPECT_STREQ(v.p->szLayerDevPath, "");
    Status("uuid-md2=\"SPACE:/dev/md2,HA:/dev/drbd2,SNAPSHOT_ORG:/dev/snap,REFERENCE:/volume1\"\n");
    ASSERT_EQ(TERVVSpaceInfoCheck(v.p), 0);
    // SNAPSHOT_ORG is the highest layer here, so top and origin are the same device; with FCACHE
    // above it they would differ.
    EXPECT_STREQ(v.p->szLayerDevPath, "/dev/snap");
    EXPECT_STREQ(v.p->szOriginDevPath, "/dev/snap");
    int mask = 0;
    ASSERT_EQ(TERVVSpaceLayerNumGet(v.p, &mask), 0);
    EXPECT_EQ(mask, VSPACE_LAYER_HA | VSPACE_LAYER_SNAPSHOT_ORG);
}

// The shipped high-availability row over the library's stand-in.
TEST_F(VSpace, HighAvailabilityLayerThroughTheLibrary)
{
    txmtest::WriteFile("/tmp/.ha.running", "");
    // The scripted reply names /dev/drbd2, which is then expected both as the top device and in
    // the status line.
    txmtest::PlaceHaLibrary({{"TERVDrbdNameGet", "0 /dev/drbd2"}});
    Volume v;
    char top[VSPACE_DEV_LEN] = "";
    ASSERT_EQ(TERVVSpaceCreate(v.p, VSPACE_LAYER_HA, nullptr, top, sizeof(top)), 0);
    EXPECT_STREQ(top, "/dev/drbd2");
    EXPECT_EQ(txmtest::ReadFile(kStatus), "uuid-md2=\"SPACE:/dev/md2,HA:/dev/drbd2,REFERENCE:/volume1\"\n");
    std::vector<std::string> calls;
    for (const auto &c : txmtest::HaCalls()) {
        // HAEnvPathInit is left out, so the check does not depend on how often it runs. Only the
        // first argument is kept.
        if (c.symbol != "HAEnvPathInit") calls.push_back(c.symbol + (c.args.empty() ? "" : " " + c.args[0]));
    }
    // The device name is asked for after the layer is created, and both calls are given the device
    // of the space.
    EXPECT_EQ(calls, (std::vector<std::string>{"TERVHASpaceCreate /dev/md2", "TERVDrbdNameGet /dev/md2"}));

    // Spaces other than volumes and iSCSI targets take no HA layer.
    v.p->spaceType = SPACE_TYPE_POOL;
    EXPECT_EQ(TERVVSpaceCanDo(v.p, VSPACE_ACTION_CREATE, VSPACE_LAYER_HA, nullptr), 0);
    // The type goes back to volume so that the delete below works on the space as it was created.
    v.p->spaceType = SPACE_TYPE_VOLUME;

    char path[VSPACE_DEV_LEN] = "";
    ASSERT_EQ(TERVVSpaceDeleteAll(v.p, path, sizeof(path)), 0);
    EXPECT_EQ(txmtest::HaCallSymbols().back(), "TERVHASpaceDelete");
    EXPECT_EQ(txmtest::ReadFile(kStatus), "");
    EXPECT_EQ(txmtest::ReadFile(kConf), "");
}

TEST_F(VSpace, ArchiveMakesItsFolderAndLogsAFailedCopy)
{
    // Undoes the folder made by SetUp, so that storing the line has to create it.
    txmtest::RemoveAll("/etc/space");
    const std::string status = "uuid-md2=\"SPACE:/dev/md2,HA:/dev/HA,REFERENCE:/volume1\"\n";
    tlibc::SzHash table(TLIBCSzHashAlloc(512));
    ASSERT_EQ(terv_storage::EntryParse(kRows, "SPACE:/dev/md2,HA:/dev/HA,REFERENCE:/volume1", &table.p, nullptr), 0);
    // Under this mask a plain mkdir with 0755 would end as 0700, so the mode checked below shows
    // that the result does not depend on the caller's umask.
    const mode_t old = umask(077);
    ASSERT_EQ(terv_storage::LayerSet(kRows, "uuid-md2", table.p), 0);
    umask(old);
    EXPECT_EQ(txmtest::ReadFile(kStatus), status);
    EXPECT_EQ(txmtest::ReadFile(kConf), status);
    struct stat st {};
    ASSERT_EQ(stat("/etc/space", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // A copy that cannot land is logged; the stored file stays as it was.
    txmtest::RemoveAll("/etc/space");
    // A plain file in place of the folder makes the copy fail even for root, whom permissions
    // would not stop.
    txmtest::WriteFile("/etc/space", "not a folder");
    txmtest::SyslogClear();
    // The failed copy does not fail the call; the log is where it shows.
    EXPECT_EQ(TERVVSpaceLayerArchive(), 0);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to copy /tmp/vspace_layer.status to /etc/space/vspace_layer.conf"));
}

TEST_F(VSpace, TheLockFileIsRootsOwnAndNeverReachedThroughALink)
{
    // A link, or another user's file someone could hold locked, is set
    // aside and the lock taken on root's own file.
    txmtest::WriteFile("/tmp/target", "keep", 0600);
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "another user's file");
        // Clears what the round before left, since symlink fails if the name already exists.
        txmtest::RemoveAll(VSPACE_LAYER_LOCK_FILE);
        if (link) {
            ASSERT_EQ(symlink("/tmp/target", VSPACE_LAYER_LOCK_FILE), 0);
        } else {
            // Mode 0666 and a foreign owner let another user open the file. The chown needs the
            // test to run as root.
            txmtest::WriteFile(VSPACE_LAYER_LOCK_FILE, "theirs", 0666);
            ASSERT_EQ(chown(VSPACE_LAYER_LOCK_FILE, 65534, 65534), 0);
        }
        FILE *lock = nullptr;
        ASSERT_EQ(TERVVSpaceLayerLock(VSPACE_LOCK_EXCLUSIVE, &lock), 0);
        TERVVSpaceLayerUnlock(&lock);
        struct stat st {};
        // lstat looks at the name itself; stat would follow a link and report a regular file even
        // if the link were still there.
        ASSERT_EQ(lstat(VSPACE_LAYER_LOCK_FILE, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        // In the link round, the lock must not have written to or emptied the file it pointed to.
        EXPECT_EQ(txmtest::ReadFile("/tmp/target"), "keep");
    }
    FILE *lock = nullptr;
    txmtest::RemoveAll(VSPACE_LAYER_LOCK_FILE);
    // Root's own file with mode 0600 is the case where the existing file is used: its content must
    // survive, so taking the lock may not truncate it.
    txmtest::WriteFile(VSPACE_LAYER_LOCK_FILE, "kept", 0600);
    ASSERT_EQ(TERVVSpaceLayerLock(VSPACE_LOCK_SHARED, &lock), 0);
    TERVVSpaceLayerUnlock(&lock);
    // Unlock takes the address of the pointer so that it can reset it to null.
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(txmtest::ReadFile(VSPACE_LAYER_LOCK_FILE), "kept");
    // Root's own file that others may open, and so lock, is made anew.
    txmtest::WriteFile(VSPACE_LAYER_LOCK_FILE, "open", 0644);
    ASSERT_EQ(TERVVSpaceLayerLock(VSPACE_LOCK_SHARED, &lock), 0);
    TERVVSpaceLayerUnlock(&lock);
    struct stat st {};
    ASSERT_EQ(lstat(VSPACE_LAYER_LOCK_FILE, &st), 0);
    // Mode 0600 instead of 0644 shows that the file was replaced, leaving one that other users
    // cannot open.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace

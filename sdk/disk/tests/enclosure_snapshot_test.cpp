// The enclosure snapshot written by another process: read, refused when damaged, and its writer's lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "terv_disk_port.h"
#include "terv_enclosure.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// The snapshot as the system's enclosure daemon writes it, byte by byte:
// 12-byte nodes, 296-byte infos, 20-byte ports, 32-bit little-endian words,
// distances in the pointer slots.
struct Port {
    int remoteCode;
    // In the fixtures a port's address names the enclosure at its other end, and 0 stands where
    // none is given. The record is packed as 4 + 8 + 4 + 4 = 20 bytes, so this 64-bit value sits
    // at offset 4 and is written as two words.
    uint64_t address;
    int valid, downLink;
};

// What a test wants in one enclosure; Write turns it into bytes. Table counts and distances are
// derived from the vector sizes, so a test that needs them to disagree has to patch the bytes
// afterwards.
struct Enclosure {
    int isInternal, modelId;
    uint64_t address;
    std::string model, sesNode;
    // The position in a table is the bay and the value is the disk id, with 0 filling the bays in
    // between. Cache bays are numbered on after the disk bays.
    std::vector<int> disks, caches;
    std::vector<Port> ports;
    int id;
};

struct Snapshot {
    std::string bytes;
    // One entry per enclosure in both vectors, with each info 12 bytes behind its node. Offsets
    // stay valid while bytes grows and after a Snapshot is copied, which pointers would not.
    std::vector<size_t> nodes, infos;  // offsets

    // Stores the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    // The four bytes must already exist, because indexing does not grow the string.
    void U32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    }
    // The low word goes first, so 0x5001438000000100 is stored as 00 01 00 00 80 43 01 50.
    void U64(size_t at, uint64_t v)
    {
        U32(at, static_cast<uint32_t>(v));
        U32(at + 4, static_cast<uint32_t>(v >> 32));
    }
    // Replaces as many bytes as the text has, so the file keeps its length as long as the text
    // fits. No terminator is written; a text ends only because Write zero-filled the bytes behind
    // it.
    void Text(size_t at, const std::string &text) { bytes.replace(at, text.size(), text); }
};

// Lays each enclosure out without gaps as node, info, disk table, cache table, port table and id.
// For the first entry of kServerAndUnit these start at 0, 12, 308, 348, 356 and 396, so the next
// node starts at 400.
Snapshot Write(const std::vector<Enclosure> &encs)
{
    Snapshot s;
    for (size_t n = 0; n < encs.size(); ++n) {
        const Enclosure &e = encs[n];
        size_t node = s.bytes.size();
        size_t info = node + 12;
        size_t tables = info + 296;
        size_t disks = tables, caches = disks + 4 * e.disks.size(), ports = caches + 4 * e.caches.size();
        size_t id = ports + 20 * e.ports.size();
        // The whole record is added as zeros before anything is stored in it: the setters need the
        // room, and words that are not set, as well as text ends, rely on the zeros.
        s.bytes.resize(id + 4, '\0');
        s.nodes.push_back(node);
        s.infos.push_back(info);
        s.U32(node, 12);
        // The distance to the next node counts from this node, and 0 ends the list. The next node
        // has to follow the 4-byte id directly.
        s.U32(node + 4, n + 1 < encs.size() ? static_cast<uint32_t>(id + 4 - node) : 0);
        s.U32(info + 0, e.isInternal);
        s.U32(info + 4, e.modelId);
        s.U32(info + 8, e.modelId == 2 ? 4 : 0);
        s.U32(info + 16, e.disks.size());
        s.U32(info + 20, e.ports.size());
        s.U64(info + 24, e.address);
        s.Text(info + 32, e.model);
        // Table distances count from the info, not from the node or the file's start. An empty
        // table gets 0, which the reader turns into a null pointer.
        s.U32(info + 104, e.disks.empty() ? 0 : disks - info);
        s.U32(info + 108, e.caches.size());
        s.U32(info + 112, e.caches.empty() ? 0 : caches - info);
        s.U32(info + 116, 1);
        s.U64(info + 120, e.address);
        s.Text(info + 128, e.sesNode);
        s.Text(info + 160, "expander-0:" + std::to_string(n));
        s.Text(info + 224, e.model);
        s.U32(info + 292, e.ports.empty() ? 0 : ports - info);
        for (size_t i = 0; i < e.disks.size(); ++i) s.U32(disks + 4 * i, e.disks[i]);
        for (size_t i = 0; i < e.caches.size(); ++i) s.U32(caches + 4 * i, e.caches[i]);
        for (size_t i = 0; i < e.ports.size(); ++i) {
            s.U32(ports + 20 * i, e.ports[i].remoteCode);
            s.U64(ports + 20 * i + 4, e.ports[i].address);
            s.U32(ports + 20 * i + 12, e.ports[i].valid);
            s.U32(ports + 20 * i + 16, e.ports[i].downLink);
        }
        s.U32(id, e.id);
    }
    return s;
}

// Two enclosures whose first ports carry each other's address. The records take 400 and 440 bytes,
// so the file has 840. Disk ids sit in the first and last bays of the disk tables, and the second
// enclosure has no cache table.
const std::vector<Enclosure> kServerAndUnit = {
    {1, 1, 0x5001438000000100ULL, "Tervalon-QB17722mz+", "sg2",
     {1, 2, 3, 0, 0, 0, 0, 0, 0, 10}, {11, 0},
     {{1, 0x5001438000000101ULL, 1, 1}, {0, 0, 1, 1}}, 1},
    {0, 2, 0x5001438000000101ULL, "Tervalon-QF2324sas", "sg3",
     {21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32}, {},
     {{1, 0x5001438000000100ULL, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 1}, {0, 0, 0, 1}}, 2},
};

void Place(const Snapshot &s)
{
    txmtest::WriteFile("/tmp/.encSnapShot", s.bytes);
}

TEST(EnclosureSnapshot, ReadsTheOtherProcesssList)
{
    Place(Write(kServerAndUnit));
    ENCLOSURE_LIST *flat = nullptr;
    ASSERT_EQ(TERVEnclosureListSnapshotGet(&flat), 0);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(TERVEnclosureFlatListCheck(flat), 1);
    ASSERT_NE(flat->next, nullptr);
    EXPECT_EQ(flat->next->next, nullptr);

    struct Case {
        int diskId;
        int enclosure;
    };
    // Covers the first and last disk bay of each enclosure and a cache bay: 10 is in the server's
    // tenth bay, 11 in its first cache bay, 32 in the unit's twelfth bay.
    for (const Case &c : {Case{1, 0}, Case{10, 0}, Case{11, 0}, Case{21, 1}, Case{32, 1}}) {
        SCOPED_TRACE(c.diskId);
        ENCLOSURE_INFO *info = nullptr;
        ASSERT_EQ(TERVEnclosureListFindByDiskId(flat, &info, c.diskId), 0);
        // Compares pointers: the lookup hands out the info inside the list, so it must not be used
        // after the list is freed.
        EXPECT_EQ(info, c.enclosure == 0 ? flat->info : flat->next->info);
    }
    ENCLOSURE_INFO *info = nullptr;
    EXPECT_EQ(TERVEnclosureListFindByDiskId(flat, &info, 4), -1);

    int id = 0;
    // The id is not a field of the info; it was written behind the tables, so it is fetched
    // through this call.
    ASSERT_EQ(TERVEnclosureSnapshotIdGet(flat->info, &id), 0);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(TERVEnclosureSnapshotIdGet(flat->next->info, &id), 0);
    EXPECT_EQ(id, 2);

    const ENCLOSURE_INFO *unit = flat->next->info;
    EXPECT_EQ(unit->isInternal, 0);
    EXPECT_EQ(unit->sasAddress, 0x5001438000000101ULL);
    EXPECT_EQ(unit->spec1, 4);
    EXPECT_STREQ(unit->model, "Tervalon-QF2324sas");
    EXPECT_STREQ(unit->expander.sesNode, "sg3");
    EXPECT_STREQ(unit->expander.name, "expander-0:1");
    EXPECT_EQ(unit->cacheIds, nullptr);
    ASSERT_EQ(unit->portCount, 4);
    EXPECT_EQ(unit->ports[0].sasAddress, 0x5001438000000100ULL);
    EXPECT_EQ(unit->ports[0].remoteCode, 1);
    // The last of four ports sits 60 bytes into the table, so a wrong record size would show here.
    EXPECT_EQ(unit->ports[3].valid, 0);
    EXPECT_EQ(unit->ports[3].downLink, 1);
    char node[32];
    ASSERT_EQ(TERVEnclosureHandlerSelect(unit, node, sizeof node), 0);
    EXPECT_STREQ(node, "/dev/sg3");
    EXPECT_EQ(TERVEnclosureSnapshotListFree(flat), 0);
}

TEST(EnclosureSnapshot, TextsWithoutTheirEndAreCut)
{
    Snapshot s = Write(kServerAndUnit);
    // Fills all 64 bytes of the model slot and, below, all 32 of the node name, leaving no zero
    // byte. The reader must end each text inside its own slot, giving 63 and 31 characters.
    s.Text(s.infos[0] + 32, std::string(64, 'M'));
    s.Text(s.infos[0] + 128, std::string(32, 'S'));
    Place(s);
    ENCLOSURE_LIST *flat = nullptr;
    ASSERT_EQ(TERVEnclosureListSnapshotGet(&flat), 0);
    EXPECT_EQ(std::string(flat->info->model), std::string(63, 'M'));
    EXPECT_EQ(std::string(flat->info->expander.sesNode), std::string(31, 'S'));
    EXPECT_EQ(TERVEnclosureSnapshotListFree(flat), 0);
}

TEST(EnclosureSnapshot, FilesThatDoNotHoldTheirOwnLayoutAreRefused)
{
    const Snapshot good = Write(kServerAndUnit);
    const size_t n1 = good.nodes[1], i0 = good.infos[0], i1 = good.infos[1];
    struct Case {
        const char *what;
        std::function<void(Snapshot &)> edit;
    };
    // Each edit breaks one rule of the 840-byte file, where the second node is at 400 and its info
    // at 412. Examples: 404 instead of 400 as the next distance; a cut at 600 although the info
    // runs to 708; 0x40000000 disks, whose size of 4 bytes each is 2^32 and would wrap to 0 in 32
    // bits; a cache table at 300 instead of 336.
    const Case cases[] = {
        {"last node's next past the end", [&](Snapshot &s) { s.U32(n1 + 4, 4096); }},
        {"next node not behind the first's id", [&](Snapshot &s) { s.U32(4, n1 + 4); }},
        {"info not behind its node", [&](Snapshot &s) { s.U32(n1, 16); }},
        {"info past the end", [&](Snapshot &s) { s.bytes.resize(n1 + 200); }},
        {"disk count past the end", [&](Snapshot &s) { s.U32(i1 + 16, 0x40000000); }},
        {"negative cache count without a table", [&](Snapshot &s) { s.U32(i1 + 108, 0xFFFFFFFF); }},
        {"more cache bays than the model has", [&](Snapshot &s) { s.U32(i1 + 108, 1); }},
        {"negative port count", [&](Snapshot &s) { s.U32(i1 + 20, 0xFFFFFFFF); }},
        {"cache table elsewhere", [&](Snapshot &s) { s.U32(i0 + 112, 300); }},
        {"port table past the end", [&](Snapshot &s) { s.U32(i1 + 292, 0x7FFFFFF0); }},
        {"id cut off", [&](Snapshot &s) { s.bytes.resize(s.bytes.size() - 2); }},
        {"shorter than a node", [&](Snapshot &s) { s.bytes.resize(8); }},
        {"empty", [&](Snapshot &s) { s.bytes.clear(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Snapshot s = good;
        c.edit(s);
        Place(s);
        txmtest::SyslogClear();
        // A non-null start value shows that a refusal itself sets the output to null.
        ENCLOSURE_LIST *flat = reinterpret_cast<ENCLOSURE_LIST *>(8);
        EXPECT_EQ(TERVEnclosureListSnapshotGet(&flat), -1);
        EXPECT_EQ(flat, nullptr);
        EXPECT_TRUE(txmtest::SyslogContains("failed to transfer list info from read buffer"));
    }
}

// A damaged snapshot: the server's enclosure claims 2^31-1 disk bays but
// carries no disk table, and its cache bay holds disk 5. Placing the disk
// must not walk the claimed bays.
TEST(EnclosureSnapshot, ClaimedBaysWithoutATableAreNotWalked)
{
    Snapshot s = Write({{1, 1, 0x5001438000000100ULL, "Tervalon-QB17722mz+", "sg2", {}, {5, 0}, {}, 1}});
    // Only the count is patched; the table distance stays 0 because the enclosure was written
    // without disks.
    s.U32(s.infos[0] + 16, 0x7FFFFFFF);
    Place(s);
    const auto start = std::chrono::steady_clock::now();
    int idx = -1, encId = -1;
    DISK_PORT_TYPE type = 0;
    EXPECT_EQ(TERVDiskSASPathParseBySnapshot("sas5", &idx, &encId, &type), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to get enclosure snap shot list, sas5"));

    // The same record in memory.
    int caches[] = {5, 0};
    // Zero-initialised, so the disk table pointer is null just as in the damaged file.
    ENCLOSURE_INFO info{};
    info.modelId = TERV_ENC_MODEL_INTERNAL;
    info.diskCount = 0x7FFFFFFF;
    info.cacheCount = 2;
    info.cacheIds = caches;
    EXPECT_EQ(TERVEnclosureDiskNumberGet(&info, 5, &idx, &type), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
    // The start was taken before the path lookup, so one second bounds both calls together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // With a plausible count the missing disk table is tolerated and the cache bay is found. Its
    // number follows the disk bays: 10 + 1 = 11.
    info.diskCount = 10;
    ASSERT_EQ(TERVEnclosureDiskNumberGet(&info, 5, &idx, &type), 0);
    EXPECT_EQ(idx, 11);
    EXPECT_EQ(type, DISK_PORT_CACHE);
}

// Nothing is placed here, and errno 2 is ENOENT, so a snapshot left over from another test would
// make this fail.
TEST(EnclosureSnapshot, MissingFile)
{
    ENCLOSURE_LIST *flat = nullptr;
    EXPECT_EQ(TERVEnclosureListSnapshotGet(&flat), -1);
    EXPECT_EQ(flat, nullptr);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to stat shared status file, errno:2"));
    EXPECT_EQ(TERVEnclosureListSnapshotGet(nullptr), -1);
}

// The child locks the file and reports through the pipe, so the parent starts its read only once
// the lock is held. The reader must then block until the child exits.
TEST(EnclosureSnapshot, WaitsForTheWritersLock)
{
    Place(Write(kServerAndUnit));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    if (writer == 0) {
        // An flock belongs to the open file description. The child opens the file itself after the
        // fork, so the parent's later open conflicts with this lock.
        int fd = open("/tmp/.encSnapShot", O_RDWR);
        flock(fd, LOCK_EX);
        (void)!write(ready[1], "x", 1);
        usleep(300 * 1000);
        // Exiting closes the descriptor and thereby drops the lock. _exit also keeps the child
        // from running the test program's exit handlers.
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    auto start = std::chrono::steady_clock::now();
    ENCLOSURE_LIST *flat = nullptr;
    EXPECT_EQ(TERVEnclosureListSnapshotGet(&flat), 0);
    // The lock is held for 300 ms, but the clock starts a little after it was taken; 200 ms leaves
    // room for that delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(TERVEnclosureSnapshotListFree(flat), 0);
    int status = 0;
    waitpid(writer, &status, 0);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace

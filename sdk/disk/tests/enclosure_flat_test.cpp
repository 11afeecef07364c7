// The enclosure model table, enclosure lists in memory, and their flat form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_enclosure.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_test.h"

namespace {

// Checks the fixed facts about each enclosure model, then the lists built from them, then the flat
// form in which a whole list lies in one block of memory. A record is set up from its model,
// linked into a list, and serialized into a buffer where each node is followed by its info.
// Packing turns the pointers of that block into distances so that it can be copied elsewhere, and
// unpacking turns them back into pointers at the new place. The check must hold before a flat list
// is freed. Enclosure ids come from a mapping file keyed by SES node, and the flat form carries
// them along.
TEST(EnclosureModel, RowsAreCopiedWithTheirTables)
{
    ENCLOSURE_MODEL_INFO *model = nullptr;
    ASSERT_EQ(TERVEnclosureModelInfoGet(2, &model), 0);
    EXPECT_STREQ(model->modelName, "Tervalon-QF2324sas");
    EXPECT_EQ(model->isInternal, 0);
    EXPECT_EQ(model->diskCount, 12);
    EXPECT_EQ(model->portCount, 4);
    // Ports are in order from port 1, so ports 3 and 4 are the down links of this model.
    EXPECT_EQ(std::vector<int>(model->portDownLink, model->portDownLink + 4), (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(model->phyCodes[15], 4);
    EXPECT_EQ(model->phyCodes[27], 17);
    TERVEnclosureModelInfoFree(model);

    ASSERT_EQ(TERVEnclosureModelInfoGet(1, &model), 0);
    // The codes are not in a row: 19 and 20 stand at the fourth and eighth places. A place
    // therefore has to be found by searching for the code and cannot be worked out from it.
    EXPECT_EQ(std::vector<int>(model->bayCodes, model->bayCodes + 12),
              (std::vector<int>{6, 7, 8, 19, 9, 10, 11, 20, 12, 13, 14, 15}));
    TERVEnclosureModelInfoFree(model);
    TERVEnclosureModelInfoFree(nullptr);

    // Model ids are 1 and 2, so 3 is the first one past the table.
    EXPECT_EQ(TERVEnclosureModelInfoGet(3, &model), -1);
    EXPECT_EQ(TERVEnclosureModelInfoGet(1, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(EnclosureModel, PhyCodesAndBayCounts)
{
    struct Case {
        int model, phy, code;
    };
    // Both models have phys 0 to 27, so 28 is the first one out of range. Code 0 is a real answer
    // for phy 0 of model 1, which is why a failure has to be -1.
    const Case cases[] = {{1, 0, 0}, {1, 8, 1}, {1, 15, 2}, {1, 19, 19}, {1, 23, 20}, {1, 27, 15},
                          {2, 0, 1}, {2, 12, 4}, {2, 16, 6},  {2, 27, 17}, {1, 28, -1}, {2, 28, -1},
                          {2, -1, -1}, {0, 0, -1}, {3, 0, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << "/" << c.phy);
        EXPECT_EQ(TERVEnclosureModelInfoIntGet(c.model, c.phy), c.code);
    }
    // Asked once more outside the loop, so that the error code read next belongs to this known
    // failure.
    EXPECT_EQ(TERVEnclosureModelInfoIntGet(1, 28), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVEnclosureModelMaxDiskGet(1), 10);
    EXPECT_EQ(TERVEnclosureModelMaxDiskGet(2), 12);
    EXPECT_EQ(TERVEnclosureModelMaxDiskGet(0), -1);
}

TEST(EnclosureModel, ModelIdFromTheExpandersTexts)
{
    struct Case {
        const char *vendor, *product;
        int id;
    };
    const Case cases[] = {
        {"Tervalon", "QB17722mz+", 1},
        {"Tervalon  \n", "QF2324sas\n", 2},  // trailing blanks and newline are not part of the text
        {"Tervalon", "QF2324sas-R02", 2},    // a prefix match
        {"Tervalon", "QF2324sa", 0},
        {"Other", "QF2324sas", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.product);
        // Each row overwrites the same two files, so the texts of the last row remain after the
        // loop.
        txmtest::WriteFile("/sys/class/sas_expander/expander-0:0/vendor_id", c.vendor);
        txmtest::WriteFile("/sys/class/sas_expander/expander-0:0/product_id", c.product);
        EXPECT_EQ(TERVEnclosureModelIdGet("expander-0:0"), c.id);
    }
    char model[64];
    ASSERT_EQ(TERVEnclosureExpanderModelGet("expander-0:0", model, sizeof model), 0);
    // Vendor and product of the last row are joined by a hyphen. The text can be read even though
    // no known model matches it.
    EXPECT_STREQ(model, "Other-QF2324sas");

    txmtest::SyslogClear();
    // An expander that cannot be read gives 0, the same as an unknown model. Only the log tells
    // the two apart.
    EXPECT_EQ(TERVEnclosureModelIdGet("expander-9:9"), 0);
    EXPECT_TRUE(txmtest::SyslogContains("Unable to retrieve file /sys/class/sas_expander/expander-9:9/vendor_id"));
    EXPECT_TRUE(txmtest::SyslogContains("TERVEnclosureExpanderModelGet() failed. expandername:expander-9:9"));
}

// ---- lists built in memory ----

struct Enclosure {
    int model;
    uint64_t address;
    // The bare name without /dev/, as discovery stores it.
    const char *sesNode;
    // Entry i is the disk id in bay i + 1, and 0 is an empty bay. The constructor of List copies
    // the entries without a bound, so there must be no more of them than the model has bays. Model
    // 2 has no cache bays, so its caches must stay empty.
    std::vector<int> disks, caches;
};

// A list as discovery leaves it, freed with the list.
struct List : tlibc::Slot<ENCLOSURE_LIST, TERVEnclosureListFree> {
    explicit List(const std::vector<Enclosure> &encs)
    {
        // Points to the place where the next node belongs, first the head and then the next field
        // of the last node, so the list keeps the order of the input.
        ENCLOSURE_LIST **tail = &p;
        for (const Enclosure &e : encs) {
            ENCLOSURE_INFO *info = nullptr;
            EXPECT_EQ(TERVEnclosureInfoInit(&info, e.model), 0);
            info->sasAddress = e.address;
            info->expander.present = 1;
            snprintf(info->expander.sesNode, sizeof info->expander.sesNode, "%s", e.sesNode);
            for (size_t i = 0; i < e.disks.size(); ++i) info->diskIds[i] = e.disks[i];
            for (size_t i = 0; i < e.caches.size(); ++i) info->cacheIds[i] = e.caches[i];
            // Gives the port an address that can be told from the enclosure's own. For the first
            // entry of kTwo it equals the address of the second.
            info->ports[0].sasAddress = e.address + 1;
            info->ports[0].remoteCode = 1;
            EXPECT_EQ(TERVEnclosureListInit(tail), 0);
            (*tail)->info = info;
            tail = &(*tail)->next;
        }
    }
};

// Disks 1, 2 and 4 are in bays 1, 2 and 4 of the first enclosure, and 9 is in its second cache
// bay. Disk 13 is in bay 3 of the second enclosure.
const std::vector<Enclosure> kTwo = {
    {1, 0x5001438000000100ULL, "sg2", {1, 2, 0, 4}, {0, 9}},
    {2, 0x5001438000000101ULL, "sg3", {0, 0, 13}, {}},
};

TEST(EnclosureList, RecordsStartFromTheModel)
{
    ENCLOSURE_INFO *info = nullptr;
    ASSERT_EQ(TERVEnclosureInfoInit(&info, 2), 0);
    EXPECT_EQ(info->isInternal, 0);
    EXPECT_EQ(info->diskCount, 12);
    EXPECT_EQ(info->cacheCount, 0);
    EXPECT_EQ(info->spec1, 4);
    EXPECT_EQ(info->spec2, 1);
    EXPECT_EQ(info->spec3, 2);
    ASSERT_EQ(TERVEnclosurePortCountGet(info), 4);
    // Ports start out valid and without a far end, and only the direction of the link comes from
    // the model. Discovery later clears the valid mark where the cabling is wrong.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info->ports[i].valid, 1);
        EXPECT_EQ(info->ports[i].downLink, i >= 2 ? 1 : 0);
        EXPECT_EQ(info->ports[i].sasAddress, 0u);
    }
    for (int i = 0; i < 12; ++i) EXPECT_EQ(info->diskIds[i], 0);
    EXPECT_EQ(TERVEnclosureIsInternal(info), 0);
    TERVEnclosureInfoFree(info);
    TERVEnclosureInfoFree(nullptr);

    EXPECT_EQ(TERVEnclosureInfoInit(&info, 0), -1);
    EXPECT_EQ(TERVEnclosurePortCountGet(nullptr), -1);
    // Without a record the answer is -1, which a plain truth test would take for internal. Callers
    // have to compare with 1.
    EXPECT_EQ(TERVEnclosureIsInternal(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(EnclosureList, DisksAreFoundInDiskAndCacheBays)
{
    List list(kTwo);
    struct Case {
        int diskId;
        int found;  // index of the enclosure, -1 none
    };
    const Case cases[] = {{1, 0}, {4, 0}, {9, 0}, {13, 1}, {5, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.diskId);
        ENCLOSURE_INFO *info = nullptr;
        EXPECT_EQ(TERVEnclosureListFindByDiskId(list.p, &info, c.diskId), c.found < 0 ? -1 : 0);
        if (c.found >= 0) {
            // The result points at the list's own record and is not a copy, so it lasts only as
            // long as the list and must not be freed by itself.
            EXPECT_EQ(info, c.found == 0 ? list.p->info : list.p->next->info);
        }
    }
    ENCLOSURE_INFO *info = nullptr;
    // Id 0 has to be refused before the search, since it would match the first empty bay, here bay
    // 3 of the first enclosure.
    EXPECT_EQ(TERVEnclosureListFindByDiskId(list.p, &info, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVEnclosureListFindByDiskId(nullptr, &info, 1), -1);
}

TEST(EnclosureList, IdsComeFromTheMappingOfTheSesNode)
{
    List list(kTwo);
    char node[32];
    ASSERT_EQ(TERVEnclosureHandlerSelect(list.p->info, node, sizeof node), 0);
    EXPECT_STREQ(node, "/dev/sg2");

    int id = -5;
    txmtest::SyslogClear();
    // The mapping file does not exist yet, which is a failure of its own with its own message.
    EXPECT_EQ(TERVEnclosureIdGet(list.p->info, &id), -1);
    EXPECT_TRUE(txmtest::SyslogContains("TLIBCFileGetKeyValue() failed. file:/tmp/sas_enclosure_id_mapping, dev node:/dev/sg2"));

    txmtest::WriteFile("/tmp/sas_enclosure_id_mapping", "/dev/sg3=\"7\"\n");
    EXPECT_EQ(TERVEnclosureIdGet(list.p->info, &id), -1);  // no key for sg2
    ASSERT_EQ(TERVEnclosureIdGet(list.p->next->info, &id), 0);
    EXPECT_EQ(id, 7);

    // An enclosure without its expander has no node to look up, so the id fails at that step,
    // before the mapping matters.
    list.p->info->expander.present = 0;
    EXPECT_EQ(TERVEnclosureHandlerSelect(list.p->info, node, sizeof node), -1);
    txmtest::SyslogClear();
    EXPECT_EQ(TERVEnclosureIdGet(list.p->info, &id), -1);
    EXPECT_TRUE(txmtest::SyslogContains("TERVEnclosureHandlerSelect() failed."));
}

// ---- flat lists ----

struct Flat {
    // Owns the block, and the pointers in a serialized list lead into this very memory. Returning
    // a Flat by value keeps them good, because a moved vector keeps its memory. A copied vector
    // has new memory, while the pointers still lead into the old one.
    std::vector<char> bytes;
    int length = -1;
};

Flat Serialize(const List &list, int size = 4096)
{
    Flat f;
    // Filled with a visible value, so a byte that the serializer did not write cannot pass for a
    // cleared one.
    f.bytes.assign(size, 'x');
    f.length = TERVEnclosureListSerialize(list.p, f.bytes.data(), size);
    return f;
}

// A heap copy whose pointers lead into itself, as the free expects.
ENCLOSURE_LIST *HeapCopy(Flat &f)
{
    auto *own = reinterpret_cast<ENCLOSURE_LIST *>(f.bytes.data());
    // Packed before the copy, because plain pointers would still lead into the original block.
    // Each block is then unpacked on its own, which also leaves the original usable.
    EXPECT_EQ(TERVEnclosureListPack(own), 0);
    auto *copy = static_cast<char *>(malloc(f.bytes.size()));
    memcpy(copy, f.bytes.data(), f.bytes.size());
    auto *flat = reinterpret_cast<ENCLOSURE_LIST *>(copy);
    EXPECT_EQ(TERVEnclosureListUnpack(flat), 0);
    EXPECT_EQ(TERVEnclosureListUnpack(own), 0);
    return flat;
}

TEST(EnclosureFlatList, SerializedListHoldsTheTablesAndIds)
{
    // Only the first enclosure has an entry, so the second one shows what happens to an id that is
    // not assigned.
    txmtest::WriteFile("/tmp/sas_enclosure_id_mapping", "/dev/sg2=\"1\"\n");
    List list(kTwo);
    txmtest::SyslogClear();
    Flat f = Serialize(list);
    ASSERT_GT(f.length, 0);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get enclosure id, it may not be assigned yet 5001438000000101"));

    auto *flat = reinterpret_cast<ENCLOSURE_LIST *>(f.bytes.data());
    ASSERT_EQ(TERVEnclosureFlatListCheck(flat), 1);
    ENCLOSURE_LIST *second = flat->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->next, nullptr);
    // There is no gap between the parts: the second node starts where the first info ends. The
    // line below applies the same rule to the end of the list, so the length is the offset of the
    // last info plus its size.
    EXPECT_EQ(reinterpret_cast<char *>(second) - f.bytes.data(), TERVEnclosureFlatInfoSize(flat->info) +
                                                                     (reinterpret_cast<char *>(flat->info) - f.bytes.data()));
    EXPECT_EQ(f.length, reinterpret_cast<char *>(second->info) - f.bytes.data() + TERVEnclosureFlatInfoSize(second->info));
    EXPECT_EQ(f.bytes[f.length], 0);  // the rest of the buffer is cleared

    EXPECT_EQ(flat->info->diskIds[3], 4);
    EXPECT_EQ(flat->info->cacheIds[1], 9);
    EXPECT_EQ(second->info->diskIds[2], 13);
    // A model without cache bays has no cache table at all, so code that reads cacheIds must look
    // at the count or the pointer first.
    EXPECT_EQ(second->info->cacheIds, nullptr);
    EXPECT_EQ(second->info->ports[0].sasAddress, 0x5001438000000102ULL);
    int id = -1;
    ASSERT_EQ(TERVEnclosureSnapshotIdGet(flat->info, &id), 0);
    EXPECT_EQ(id, 1);
    // The missing id is kept as 0 and the call succeeds, so 0 means not assigned and does not
    // signal an error.
    ASSERT_EQ(TERVEnclosureSnapshotIdGet(second->info, &id), 0);
    EXPECT_EQ(id, 0);
    ENCLOSURE_INFO *found = nullptr;
    // The lookup works on a flat list just as on a linked one, here finding disk 9 in a cache bay.
    ASSERT_EQ(TERVEnclosureListFindByDiskId(flat, &found, 9), 0);
    EXPECT_EQ(found, flat->info);
    // The source list's own tables are not laid out in place.
    EXPECT_EQ(TERVEnclosureFlatInfoSize(list.p->info), 0);
    EXPECT_EQ(TERVEnclosureSnapshotIdGet(list.p->info, &id), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(EnclosureFlatList, BuffersTooSmall)
{
    List list(kTwo);
    // The needed length is measured first, so the sizes below stay right if the structures grow.
    int length = Serialize(list).length;
    ASSERT_GT(length, 0);
    // The sizes go up to one byte short of the need. Each must be refused, since a cut list would
    // have pointers past its end.
    for (int size : {12, 13, length / 2, length - 1}) {
        SCOPED_TRACE(size);
        Flat f = Serialize(list, size);
        EXPECT_EQ(f.length, -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    }
    // The exact length is enough, so the serializer asks for no spare room.
    EXPECT_EQ(Serialize(list, length).length, length);

    char buf[64];
    EXPECT_EQ(TERVEnclosureListSerialize(nullptr, buf, sizeof buf), -1);
    // A size of 0 is a wrong argument and not a buffer that is too small, so a caller that
    // enlarges its buffer on the latter error will not do so here.
    EXPECT_EQ(TERVEnclosureListSerialize(list.p, buf, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(EnclosureFlatList, PackAndUnpackAreInverse)
{
    List list(kTwo);
    Flat f = Serialize(list);
    ASSERT_GT(f.length, 0);
    // Taken while the block still holds pointers, for the comparison at the end.
    std::vector<char> before = f.bytes;
    auto *flat = reinterpret_cast<ENCLOSURE_LIST *>(f.bytes.data());
    ASSERT_EQ(TERVEnclosureListPack(flat), 0);
    // Distances: the info right behind its node, the next node behind the first one's id.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(flat->info), sizeof(ENCLOSURE_LIST) + 0u);
    // A packed block holds distances where the check expects addresses, so it has to be unpacked
    // before it is checked, read or freed.
    EXPECT_EQ(TERVEnclosureFlatListCheck(flat), 0);
    EXPECT_EQ(TERVEnclosureListPack(flat), -1);  // not a list of pointers any more

    // A moved copy unpacks to pointers into itself.
    Flat moved;
    // Copied while packed, which is the only state in which the bytes do not depend on where they
    // lie.
    moved.bytes = f.bytes;
    auto *copy = reinterpret_cast<ENCLOSURE_LIST *>(moved.bytes.data());
    ASSERT_EQ(TERVEnclosureListUnpack(copy), 0);
    ASSERT_EQ(TERVEnclosureFlatListCheck(copy), 1);
    EXPECT_EQ(copy->next->info->diskIds[2], 13);
    ASSERT_EQ(TERVEnclosureListUnpack(flat), 0);
    // Unpacked at its old place, the block gets back the same addresses, so even the pointers
    // match byte for byte.
    EXPECT_EQ(f.bytes, before);
}

TEST(EnclosureFlatList, AMovedNodeFailsTheCheckAndIsNotFreed)
{
    List list(kTwo);
    Flat f = Serialize(list);
    ASSERT_GT(f.length, 0);
    ENCLOSURE_LIST *flat = HeapCopy(f);
    ASSERT_EQ(TERVEnclosureFlatListCheck(flat), 1);

    ENCLOSURE_LIST *second = flat->next;
    // Eight bytes further on, the node no longer starts where the first info ends, which is what
    // the check compares.
    flat->next = reinterpret_cast<ENCLOSURE_LIST *>(reinterpret_cast<char *>(second) + 8);
    EXPECT_EQ(TERVEnclosureFlatListCheck(flat), 0);
    // A refused free leaves the block alone, so the test can go on using it. The other two ways of
    // freeing refuse it in the same manner.
    EXPECT_EQ(TERVEnclosureFlatListFree(flat), -1);
    EXPECT_EQ(TERVEnclosureCacheListFree(flat), -1);
    EXPECT_EQ(TERVEnclosureSnapshotListFree(flat), -1);

    // The first damage is undone before the next is done, so that the misplaced table alone makes
    // the check fail.
    flat->next = second;
    ENCLOSURE_PORT *ports = flat->info->ports;
    flat->info->ports = reinterpret_cast<ENCLOSURE_PORT *>(flat->info->cacheIds);  // a table out of place
    EXPECT_EQ(TERVEnclosureFlatListCheck(flat), 0);
    EXPECT_EQ(TERVEnclosureFlatListFree(flat), -1);

    flat->info->ports = ports;
    // With both pointers restored the block is accepted again and released, this time for good.
    EXPECT_EQ(TERVEnclosureFlatListFree(flat), 0);
    EXPECT_EQ(TERVEnclosureFlatListFree(nullptr), -1);
}

}  // namespace

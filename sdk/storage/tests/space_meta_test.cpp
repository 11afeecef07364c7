// The space meta file, the building files of spaces in progress, and the "/tmp/space" folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "terv_space_meta.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "txm_test.h"

namespace {

// Builds a single unlinked node that the caller owns until it is pushed onto a list or passed to
// TERVSpaceMetaListFree. snprintf cuts a string that is too long for its field and still ends it
// with a zero byte. The arguments go to "%s", so an absent value has to be given as "" and not as
// null.
SPACE_META *Meta(const char *path, const char *desc, const char *reuse)
{
    SPACE_META *m = TERVSpaceMetaAlloc();
    snprintf(m->szPath, sizeof(m->szPath), "%s", path);
    snprintf(m->szDesc, sizeof(m->szDesc), "%s", desc);
    snprintf(m->szReuseSpaceId, sizeof(m->szReuseSpaceId), "%s", reuse);
    return m;
}

// Collects the paths in list order, so comparisons with the result check the order as well as the
// content. A null list gives an empty vector, which is what the cases without a match rely on.
std::vector<std::string> Paths(const SPACE_META *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->pNext) out.push_back(list->szPath);
    return out;
}

TEST(SpaceMeta, WrittenFileAndReadBackWithFilters)
{
    txmtest::MakeDirs("/tmp/space");
    SPACE_META *list = nullptr;
    // Pushing appends: the node pushed first is the first section in the dumped text below. The
    // list takes over the node, so freeing the list later is enough.
    ASSERT_EQ(TERVSpaceMetaPush(&list, Meta("/dev/md2", "first volume", "reuse_1")), 0);
    ASSERT_EQ(TERVSpaceMetaPush(&list, Meta("/dev/vg1", "", "reuse_2")), 0);
    ASSERT_EQ(TERVSpaceMetaDump2File(list), 0);
    // The list is freed before anything is read back, so the answers that follow can come from the
    // file alone and not from these nodes.
    TERVSpaceMetaListFree(list);
    EXPECT_EQ(txmtest::ReadFile("/tmp/space/space_meta.status"),
              "[/dev/md2]\n\t desc=\"first volume\"\n\t reuse_space_id=\"reuse_1\"\n"
              "[/dev/vg1]\n\t desc=\"\"\n\t reuse_space_id=\"reuse_2\"\n");

    // A null member of the filter, in the order path, reuse id, description, leaves that value
    // open, and the members that are set must match together. The last case shows this: "/dev/md2"
    // and "reuse_2" both occur in the file, but in different sections, so nothing is found.
    struct Case {
        SPACE_META_FILTER filter;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {{nullptr, nullptr, nullptr}, {"/dev/md2", "/dev/vg1"}},
        {{"/dev/vg1", nullptr, nullptr}, {"/dev/vg1"}},
        {{nullptr, "reuse_1", nullptr}, {"/dev/md2"}},
        {{nullptr, nullptr, "first volume"}, {"/dev/md2"}},
        {{"/dev/md2", "reuse_2", nullptr}, {}},
    };
    for (const Case &c : cases) {
        SPACE_META *found = nullptr;
        // The return value is the number of matches, which is why it is held against the number of
        // expected paths. The list starts at null in each pass and is freed at its end, so no
        // match is carried into the next case.
        EXPECT_EQ(TERVSpaceMetaEnum(&c.filter, &found), static_cast<int>(c.paths.size()));
        EXPECT_EQ(Paths(found), c.paths);
        TERVSpaceMetaListFree(found);
    }
    // Without a filter each of the two sections counts, and without an output list the call just
    // counts.
    EXPECT_EQ(TERVSpaceMetaEnum(nullptr, nullptr), 2);

    SPACE_META *got = nullptr;
    // Get hands out a node of its own for one section. The search checks below use it as a list of
    // length one, and it is freed after them.
    ASSERT_EQ(TERVSpaceMetaGet("/dev/vg1", &got), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->szReuseSpaceId, "reuse_2");
    EXPECT_STREQ(got->szDesc, "");
    SPACE_META_FILTER byReuse{nullptr, "reuse_2", nullptr};
    SPACE_META *hit = nullptr;
    // Search runs over a list in memory, not over the file. The hit is the very node of that list
    // and no copy, so it must not be freed apart from the list.
    EXPECT_EQ(TERVSpaceMetaSearch(&byReuse, got, &hit), 1);
    EXPECT_EQ(hit, got);
    SPACE_META_FILTER byDesc{nullptr, nullptr, "other"};
    EXPECT_EQ(TERVSpaceMetaSearch(&byDesc, got, nullptr), 0);
    // Search returns 0 both for "no match" and for a null filter, so the error code is what tells
    // the two apart. It is cleared first to make sure that the value read afterwards was set by
    // this call.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVSpaceMetaSearch(nullptr, got, nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TERVSpaceMetaListFree(got);

    // The pointer was just freed with its list. Setting it to null avoids a stale address and lets
    // the check below show that a failed Get hands out nothing.
    got = nullptr;
    EXPECT_EQ(TERVSpaceMetaGet("/dev/md9", &got), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SECTION_NOT_FOUND);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(TERVSpaceMetaGet(nullptr, &got), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVSpaceMetaPush(nullptr, got), -1);
}

TEST(SpaceMeta, HandWrittenSectionsAndAMissingFile)
{
    txmtest::MakeDirs("/tmp/space");
    // With no meta file in the folder, enumerating is a success with count 0, while asking for one
    // named section fails. This needs a folder that holds no space_meta.status at this point.
    EXPECT_EQ(TERVSpaceMetaEnum(nullptr, nullptr), 0);
    SPACE_META *got = nullptr;
    EXPECT_EQ(TERVSpaceMetaGet("/dev/md2", &got), -1);

    // A section without keys is skipped; one without "desc" reads as empty
    // unless the filter asks for a description.
    txmtest::WriteFile("/tmp/space/space_meta.status",
                       "[/dev/md2]\n[/dev/md3]\nreuse_space_id=reuse_3\n[/dev/md4]\ndesc=\"d4\"\n");
    // Of three sections two are counted, as "/dev/md2" has no keys. The values are accepted with
    // quotes, as in "d4", and without them, as in reuse_3.
    SPACE_META *list = nullptr;
    EXPECT_EQ(TERVSpaceMetaEnum(nullptr, &list), 2);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/md3", "/dev/md4"}));
    // Keys that are absent read as empty strings: the first node has no description and the second
    // no reuse id.
    EXPECT_STREQ(list->szDesc, "");
    EXPECT_STREQ(list->pNext->szReuseSpaceId, "");
    TERVSpaceMetaListFree(list);
    // The path fits, but the section has no description to compare with "d4", so the count is 0.
    SPACE_META_FILTER wantDesc{"/dev/md3", nullptr, "d4"};
    EXPECT_EQ(TERVSpaceMetaEnum(&wantDesc, nullptr), 0);
}

// What a user types as a description must not add a section or key, and
// a new file is not writable by others whatever the process's mask.
TEST(SpaceMeta, ValuesStayOnTheirLineAndANewFileIsNotWorldWritable)
{
    txmtest::MakeDirs("/tmp/space");
    // With a mask of 0 the system takes no permission bits away. The mode 0644 found below is
    // therefore the doing of the dump and not of the mask.
    mode_t old = umask(0);
    // Written as it stands, this description would end its line and start a section "[/dev/md9]"
    // with a key of its own, and the reuse id would add a key "x".
    SPACE_META *list = Meta("/dev/md2", "nice\n[/dev/md9]\ndesc=\"evil", "reuse_1\r\nx=y");
    ASSERT_EQ(TERVSpaceMetaDump2File(list), 0);
    TERVSpaceMetaListFree(list);
    // The mask belongs to the whole process, so it is put back for the tests that run later.
    umask(old);
    struct stat sb {};
    ASSERT_EQ(stat("/tmp/space/space_meta.status", &sb), 0);
    // 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    SPACE_META *read = nullptr;
    // One section and not two: the text "[/dev/md9]" did not become a header.
    ASSERT_EQ(TERVSpaceMetaEnum(nullptr, &read), 1);
    EXPECT_STREQ(read->szPath, "/dev/md2");
    // Each line break character turns into one blank. The description's two line feeds give two
    // single blanks and its inner quote is kept, while "\r\n" in the reuse id gives two blanks in
    // a row.
    EXPECT_STREQ(read->szDesc, "nice [/dev/md9] desc=\"evil");
    EXPECT_STREQ(read->szReuseSpaceId, "reuse_1  x=y");
    TERVSpaceMetaListFree(read);

    // An existing file keeps its mode; the rewrite replaces its text.
    chmod("/tmp/space/space_meta.status", 0600);
    list = Meta("/dev/md3", "", "");
    ASSERT_EQ(TERVSpaceMetaDump2File(list), 0);
    TERVSpaceMetaListFree(list);
    ASSERT_EQ(stat("/tmp/space/space_meta.status", &sb), 0);
    // 0600 differs from the 0644 of a new file, so the mode shows whether the file was kept or
    // made anew.
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    EXPECT_EQ(txmtest::ReadFile("/tmp/space/space_meta.status"),
              "[/dev/md3]\n\t desc=\"\"\n\t reuse_space_id=\"\"\n");

    txmtest::RemoveAll("/tmp/space");
    txmtest::SyslogClear();
    list = Meta("/dev/md3", "", "");
    // The dump does not create the folder, so with "/tmp/space" gone it fails and logs the path.
    EXPECT_EQ(TERVSpaceMetaDump2File(list), -1);
    // The list still belongs to the caller after a failed dump.
    TERVSpaceMetaListFree(list);
    EXPECT_TRUE(txmtest::SyslogContains("failed to write space meta file [/tmp/space/space_meta.status]"));
}

// A pid that no process has: a child that has been reaped.
pid_t DeadPid()
{
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // buffered output it inherited from the test process.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Until it is waited for, an ended child stays in the process table and its pid still counts
    // as existing. After this the number is unused until the system hands it out again.
    waitpid(pid, nullptr, 0);
    return pid;
}

// Gives the names in the order of readdir, which is not sorted. The list test derives its expected
// order from this.
std::vector<std::string> BuildingFilesInDirOrder()
{
    std::vector<std::string> names;
    DIR *dir = opendir("/tmp/space");
    while (struct dirent *e = readdir(dir)) {
        // 15 is the length of "space_building_", so whatever follows the prefix is accepted here.
        if (strncmp(e->d_name, "space_building_", 15) == 0) names.push_back(e->d_name);
    }
    closedir(dir);
    return names;
}

// The fixture owns the list, so TearDown frees it even when an ASSERT ends a test early. The list
// has to be null when it is passed to TERVSpaceBuildFileGet, because a filled one is refused.
class BuildFiles : public ::testing::Test {
protected:
    void SetUp() override { txmtest::MakeDirs("/tmp/space"); }
    void TearDown() override { TERVSpaceBuildFileListFree(list_); }
    static std::string Name(pid_t pid, int id) { return "space_building_" + std::to_string(pid) + "_" + std::to_string(id); }
    static void Place(const std::string &name, const std::string &text) { txmtest::WriteFile("/tmp/space/" + name, text); }
    SPACE_BUILD_FILE *list_ = nullptr;
};

TEST_F(BuildFiles, EveryKeyIsRead)
{
    // The test's own pid stands for a builder that is alive; the file of a dead one would be
    // removed instead of read.
    const pid_t me = getpid();
    Place(Name(me, 7), "pid=" + std::to_string(me) +
                           "\nspace_type=1\ndevice_type=2\nbuild_task=13\nstep=4\npath=/dev/md3\n"
                           "building_devices=/dev/md3\ndisks=/dev/sda5,/dev/sdb5,/dev/sdc5\npool_path=/dev/vg1\n"
                           "raid_level=4\nis_add_spare=1\nreuse_space_id=reuse_2\ntarget_space_path=/volume2\n");
    ASSERT_EQ(TERVSpaceBuildFileGet(&list_), 0);
    ASSERT_NE(list_, nullptr);
    const SPACE_BUILD_FILE &f = *list_;
    EXPECT_EQ(f.pid, me);
    // The id 7 occurs in the file name alone, whereas the pid is read from the "pid" key.
    EXPECT_EQ(f.fileId, 7);
    EXPECT_EQ(f.space_type, 1);
    EXPECT_EQ(f.device_type, 2);
    EXPECT_EQ(f.build_task, 13);
    EXPECT_EQ(f.step, 4);
    EXPECT_STREQ(f.path, "/dev/md3");
    // Comma-separated values become string lists in the order written: one device gives one item,
    // three disks give three.
    ASSERT_EQ(f.buildingDevices->nItem, 1);
    EXPECT_STREQ(TLIBCSzListGet(f.buildingDevices, 0), "/dev/md3");
    ASSERT_EQ(f.disks->nItem, 3);
    EXPECT_STREQ(TLIBCSzListGet(f.disks, 0), "/dev/sda5");
    EXPECT_STREQ(TLIBCSzListGet(f.disks, 1), "/dev/sdb5");
    EXPECT_STREQ(TLIBCSzListGet(f.disks, 2), "/dev/sdc5");
    EXPECT_STREQ(f.pool_path, "/dev/vg1");
    EXPECT_EQ(f.raid_level, 4);
    EXPECT_EQ(f.is_add_spare, 1);
    EXPECT_STREQ(f.reuse_space_id, "reuse_2");
    EXPECT_STREQ(f.target_space_path, "/volume2");
    EXPECT_EQ(f.pNext, nullptr);
}

TEST_F(BuildFiles, OrderDeadBuildersAndOtherNames)
{
    const pid_t me = getpid();
    const pid_t dead = DeadPid();
    // The step is set to the id, so a node can be matched to its file further down.
    for (int id : {1, 2, 3}) Place(Name(me, id), "step=" + std::to_string(id) + "\n");
    Place(Name(dead, 4), "step=4\n");
    Place("space_building_" + std::to_string(me), "step=5\n");  // one number only
    Place("space_mapping.xml", "<spaces/>\n");

    std::vector<std::string> dirOrder;
    for (const std::string &name : BuildingFilesInDirOrder()) {
        // A second underscore after position 15 exists just in names with two numbers, such as
        // "space_building_120_3". "space_building_120" has none and is left out, as is the dead
        // builder's file.
        if (name.find('_', 15) != std::string::npos && name != Name(dead, 4)) dirOrder.push_back(name);
    }
    ASSERT_EQ(dirOrder.size(), 3u);

    ASSERT_EQ(TERVSpaceBuildFileGet(&list_), 0);
    std::vector<std::string> got;
    // The names are rebuilt with the test's own pid, since f->pid is 0 in these files. For files
    // read in the order A, B, C the list grows from A to A B to A C B, hence the indexes 0, 2, 1
    // below.
    for (const SPACE_BUILD_FILE *f = list_; f != nullptr; f = f->pNext) got.push_back(Name(me, f->fileId));
    // The first file read is the head; each later one goes right after it.
    EXPECT_EQ(got, (std::vector<std::string>{dirOrder[0], dirOrder[2], dirOrder[1]}));
    for (const SPACE_BUILD_FILE *f = list_; f != nullptr; f = f->pNext) {
        EXPECT_EQ(f->step, f->fileId);
        EXPECT_EQ(f->pid, 0);  // no "pid" key
        EXPECT_EQ(f->disks->nItem, 0);
        EXPECT_STREQ(f->path, "");
    }
    // Reading the folder deletes the dead builder's file, while a name that does not fit the
    // pattern is passed over and stays on disk.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/space/" + Name(dead, 4)));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/space/space_building_" + std::to_string(me)));

    // The list must come in empty.
    txmtest::SyslogClear();
    // The list still holds the three nodes from above, so this call is refused, as is one without
    // an output pointer.
    EXPECT_EQ(TERVSpaceBuildFileGet(&list_), -1);
    EXPECT_EQ(TERVSpaceBuildFileGet(nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Parameter error"));
}

TEST_F(BuildFiles, MissingFolderAndUnreadableFile)
{
    txmtest::RemoveAll("/tmp/space");
    // A missing folder means that nothing is being built: success with an empty list.
    ASSERT_EQ(TERVSpaceBuildFileGet(&list_), 0);
    EXPECT_EQ(list_, nullptr);

    // A file of a living builder that cannot be read fails the whole read.
    txmtest::MakeDirs("/tmp/space/" + Name(getpid(), 1));
    Place(Name(getpid(), 2), "step=2\n");
    txmtest::SyslogClear();
    // The entry with id 1 is a folder, so it cannot be read as a file. Although the file with id 2
    // is fine, no partial list is handed out, whichever of them comes first.
    EXPECT_EQ(TERVSpaceBuildFileGet(&list_), -1);
    EXPECT_EQ(list_, nullptr);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to alloc open /tmp/space/" + Name(getpid(), 1)));
}

TEST(SpaceTmpFolder, CreatedWithItsModeAndTheMaskLeftAtZero)
{
    // Starts from a known mask that is not zero, so the zero found below must have been set by the
    // call.
    umask(022);
    ASSERT_EQ(TERVSpaceTmpFolderCreate(), 0);
    struct stat sb {};
    ASSERT_EQ(stat("/tmp/space", &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
    // umask returns the mask it replaces. This one call both shows that the mask was left at 0 and
    // sets 022 again for what follows.
    EXPECT_EQ(umask(022), 0u);
    EXPECT_EQ(TERVSpaceTmpFolderCreate(), 0);  // an existing folder is fine

    // Anything but an own folder is set aside and the folder made anew.
    txmtest::RemoveAll("/tmp/space");
    txmtest::WriteFile("/tmp/space", "not a folder");
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceTmpFolderCreate(), 0);
    EXPECT_TRUE(txmtest::SyslogContains("set aside"));
    // lstat does not follow links, so a link to some folder would fail the S_ISDIR check here.
    ASSERT_EQ(lstat("/tmp/space", &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
}

}  // namespace

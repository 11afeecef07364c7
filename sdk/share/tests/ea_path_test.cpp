// Where metadata lives: stream files, metadata folders, shortened long names, AppleDouble companions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "terv_share.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

constexpr int kFlat = TERV_EA_LAYOUT_FLAT;
constexpr int kDir = TERV_EA_LAYOUT_DIR;

// A failure becomes a text that equals no real path, so the comparisons below show it as a plain
// mismatch.
std::string StreamPath(int layout, const std::string &path, const char *stream = TERV_EA_STREAM_NAME)
{
    char buf[4096];
    if (TERVEAPath(layout, path.c_str(), stream, buf, sizeof buf) != 0) return "<failed>";
    return buf;
}

std::string DirPath(int layout, const std::string &path)
{
    char buf[4096];
    if (TERVEADirPath(layout, path.c_str(), buf, sizeof buf) != 0) return "<failed>";
    return buf;
}

// The flat layout keeps an object's streams as "name@stream" in the "@eaDir" of its folder; the
// other gives the object a folder of its own in there, with the streams under their bare names.
TEST(EAPath, StreamFilesAndMetadataDirectories)
{
    struct Case {
        const char *path;
        const char *flatDir, *flatStream, *dirDir, *dirStream;
    };
    // The second row shows that a trailing slash is dropped and does not yield an empty name. The
    // last shows that an object directly under the root gets "/@eaDir", without a doubled slash.
    const Case cases[] = {
        {"/volume1/a/b.txt", "/volume1/a/@eaDir", "/volume1/a/@eaDir/b.txt@TervEAStream",
         "/volume1/a/@eaDir/b.txt", "/volume1/a/@eaDir/b.txt/TervEAStream"},
        {"/volume1/a/b.txt/", "/volume1/a/@eaDir", "/volume1/a/@eaDir/b.txt@TervEAStream",
         "/volume1/a/@eaDir/b.txt", "/volume1/a/@eaDir/b.txt/TervEAStream"},
        // Relative to the working directory.
        {"b.txt", "@eaDir", "@eaDir/b.txt@TervEAStream", "@eaDir/b.txt", "@eaDir/b.txt/TervEAStream"},
        {"/b", "/@eaDir", "/@eaDir/b@TervEAStream", "/@eaDir/b", "/@eaDir/b/TervEAStream"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DirPath(kFlat, c.path), c.flatDir) << c.path;
        EXPECT_EQ(StreamPath(kFlat, c.path), c.flatStream) << c.path;
        EXPECT_EQ(DirPath(kDir, c.path), c.dirDir) << c.path;
        EXPECT_EQ(StreamPath(kDir, c.path), c.dirStream) << c.path;
    }
    EXPECT_EQ(StreamPath(kFlat, "/volume1/a/b.txt", TERV_EA_RESOURCE_NAME), "/volume1/a/@eaDir/b.txt@TervResource");
}

// A name above 242 bytes is cut to 242, which with the 13 bytes of "@TervEAStream" makes 255, the
// longest name ext4 takes. The check character stands for the bytes from the 242nd on, and an
// extension that starts within the last six bytes is kept behind it: in the first row 236 + 1 + 5
// = 242.
TEST(EAPath, LongNamesAreShortenedWithACheckCharacter)
{
    const std::string a(300, 'a');
    struct Case {
        std::string name, want;
    };
    // The last row depends on bytes being added as signed values: -148 % 60 is -28 in C++, and 60
    // more gives 32. Added as unsigned, 195 + 169 = 364 would give 4 and so another place in the
    // table.
    const Case cases[] = {
        // Sum of the bytes from the 242nd on: 4 x 'a' + ".jpeg" = 856, 856 % 60 = 16.
        {a.substr(0, 245) + ".jpeg", a.substr(0, 236) + "g" + ".jpeg"},
        {a.substr(0, 242), a.substr(0, 242)},
        // No "." in the last six: 'x' + 'y' = 241, 241 % 60 = 1.
        {a.substr(0, 241) + "xy", a.substr(0, 241) + "2"},
        // Two dots: the extension runs from the last; 777 % 60 = 57.
        {a.substr(0, 245) + ".b.cd", a.substr(0, 238) + "(" + ".cd"},
        // UTF-8 bytes sum below zero: -61 - 87 = -148 is taken as 32.
        {a.substr(0, 241) + "\xC3\xA9", a.substr(0, 241) + "w"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StreamPath(kFlat, "/volume1/a/" + c.name), "/volume1/a/@eaDir/" + c.want + "@TervEAStream")
            << c.name.size();
        // The per-object directory keeps the full name.
        EXPECT_EQ(StreamPath(kDir, "/volume1/a/" + c.name), "/volume1/a/@eaDir/" + c.name + "/TervEAStream");
    }
}

// The lengths are taken from paths written out by hand, without the closing zero. A buffer of
// length + 1 is therefore the smallest that must work, and one of exactly the length must fail.
TEST(EAPath, BufferMustHoldTheResultAndItsZero)
{
    const std::string path = "/volume1/a/b.txt";
    struct Case {
        const char *what;
        std::function<int(char *, int)> build;
        size_t length;
    };
    const Case cases[] = {
        {"flat stream", [&](char *b, int n) { return TERVEAPath(kFlat, path.c_str(), "TervEAStream", b, n); },
         strlen("/volume1/a/@eaDir/b.txt@TervEAStream")},
        {"dir stream", [&](char *b, int n) { return TERVEAPath(kDir, path.c_str(), "TervEAStream", b, n); },
         strlen("/volume1/a/@eaDir/b.txt/TervEAStream")},
        {"object dir", [&](char *b, int n) { return TERVEADirPath(kDir, path.c_str(), b, n); },
         strlen("/volume1/a/@eaDir/b.txt")},
        {"companion", [&](char *b, int n) { return TERVEAAdPath(path.c_str(), b, n); },
         strlen("/volume1/a/._b.txt")},
    };
    for (const auto &c : cases) {
        char buf[4096];
        EXPECT_EQ(c.build(buf, static_cast<int>(c.length + 1)), 0) << c.what;
        EXPECT_EQ(strlen(buf), c.length) << c.what;
        // The successful call before may have left any value here, so it is reset ahead of the one
        // that has to set it.
        errno = 0;
        EXPECT_EQ(c.build(buf, static_cast<int>(c.length)), -1) << c.what;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PATH_TOO_LONG) << c.what;
        EXPECT_EQ(errno, ENAMETOOLONG) << c.what;
    }
    // Nothing longer than a 4096-byte buffer, whatever the caller's size.
    const std::string deep = "/" + std::string(4080, 'd') + "/b.txt";
    // The object's path has 4087 bytes and would fit in 4096, but the stream's path comes to 1 +
    // 4080 + 8 + 5 + 13 = 4107. The buffer of 8192 could hold that, so the refusal comes from the
    // fixed limit.
    std::string big(8192, '\0');
    EXPECT_EQ(TERVEAPath(kFlat, deep.c_str(), "TervEAStream", big.data(), big.size()), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PATH_TOO_LONG);
}

TEST(EAPath, AppleDoubleCompanions)
{
    struct Case {
        const char *path, *want;
    };
    const Case cases[] = {
        {"/v/a/b", "/v/a/._b"}, {"/v/a/b/", "/v/a/._b"}, {"b", "._b"}, {"/b", "/._b"},
    };
    for (const auto &c : cases) {
        char buf[4096];
        ASSERT_EQ(TERVEAAdPath(c.path, buf, sizeof buf), 0) << c.path;
        EXPECT_STREQ(buf, c.want);
        // The open mode for companions names the same file.
        ASSERT_EQ(TERVEAPathEx(kFlat, c.path, "TervEAStream", buf, sizeof buf, 1), 0) << c.path;
        EXPECT_STREQ(buf, c.want);
    }
    char buf[4096];
    // The "._" adds two bytes: 253 + 2 = 255 is still a valid file name, while 254 + 2 = 256 is
    // not. The buffer has ample room in both calls, so the limit is that of the name.
    EXPECT_EQ(TERVEAAdPath(("/v/" + std::string(253, 'n')).c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(TERVEAAdPath(("/v/" + std::string(254, 'n')).c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PATH_TOO_LONG);
    // Companions have no per-object layout.
    EXPECT_EQ(TERVEAPathEx(kDir, "/v/a/b", "TervEAStream", buf, sizeof buf, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// An empty or null path also sets errno to ENOENT, as a system call does for an empty path, so
// callers that look only at errno still see a missing object.
TEST(EAPath, MissingArgumentsAreRefused)
{
    char buf[64];
    errno = 0;
    EXPECT_EQ(TERVEADirPath(kFlat, "", buf, sizeof buf), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(errno, ENOENT);
    // From here one argument at a time is wrong: no buffer, no stream name, an unknown mode 2 and
    // a buffer size of 0.
    EXPECT_EQ(TERVEADirPath(kFlat, "/v/a", nullptr, 64), -1);
    EXPECT_EQ(TERVEAPath(kFlat, "/v/a", nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(TERVEAPathEx(kFlat, "/v/a", "s", buf, sizeof buf, 2), -1);
    EXPECT_EQ(TERVEAAdPath("/v/a", buf, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    errno = 0;
    EXPECT_EQ(TERVEAOpen(kFlat, nullptr, "TervEAStream", 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

// One function looks at the last part of a path and ignores a trailing slash; the other compares
// the whole string, so "/volume1/share/@eaDir" is a hidden folder but not a hidden name. Both want
// the exact name, hence 0 for "@eaDir2".
TEST(EAHiddenDir, NamesOfTheTable)
{
    struct Case {
        const char *path;
        int dir, name;
    };
    const Case cases[] = {
        {"/volume1/share/@eaDir", 1, 0}, {"/volume1/share/@eaDir/", 1, 0}, {"@eaDir", 1, 1},
        {"@tmp", 1, 1}, {"@eaDir2", 0, 0}, {".eaDir", 0, 0}, {"/volume1/share/x", 0, 0}, {"eaDir", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TERVEAIsHiddenDir(c.path), c.dir) << c.path;
        EXPECT_EQ(TERVEAIsHiddenDirName(c.path), c.name) << c.path;
    }
    // The root has no last part to compare and gives -1, as a null path does. That is nonzero too,
    // so a caller must compare with 1 and not just test for true.
    EXPECT_EQ(TERVEAIsHiddenDir("/"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PATH_NOT_USABLE);
    EXPECT_EQ(TERVEAIsHiddenDir(nullptr), -1);

    tlibc::SzList list(TLIBCSzListAlloc(512));
    // An item put in beforehand shows that the names are appended and the list is not emptied: 1 +
    // 2 = 3 items, with the hidden names from index 1 on.
    ASSERT_EQ(TLIBCSzListPush(&list.p, "first"), 0);
    ASSERT_EQ(TERVEAHiddenDirListGet(&list.p), 0);
    ASSERT_EQ(list.p->nItem, 3);
    EXPECT_STREQ(TLIBCSzListGet(list.p, 1), "@eaDir");
    EXPECT_STREQ(TLIBCSzListGet(list.p, 2), "@tmp");
    // A null list is refused; the call does not allocate one for the caller.
    TLIB_SZLIST *none = nullptr;
    EXPECT_EQ(TERVEAHiddenDirListGet(&none), -1);
}

}  // namespace

// The key/value, line and section readers at a name that holds no regular file: no wait, the open failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tlibc.h"
#include "txm_child.h"
#include "txm_test.h"

namespace {

// Pairs a reader's name, used for the trace, with a call that needs only a path. Each lambda fills
// in the other arguments, frees what it was given and returns the result, so both tests can run
// one table.
struct Reader {
    const char *name;
    std::function<int(const char *)> read;  // the reader's result
};

const Reader kReaders[] = {
    {"TLIBCFileGetKeyValue",
     [](const char *path) {
         char value[64];
         return TLIBCFileGetKeyValue(path, "k", value, sizeof value, 0);
     }},
    {"TLIBCFileGetKeys",
     [](const char *path) {
         TLIB_SZHASH *hash = nullptr;
         const int r = TLIBCFileGetKeys(path, nullptr, &hash, "=");
         TLIBCSzHashFree(hash);
         return r;
     }},
    {"TLIBCFileGetPair",
     [](const char *path) {
         TLIB_SZHASH *hash = nullptr;
         const int r = TLIBCFileGetPair(path, &hash);
         TLIBCSzHashFree(hash);
         return r;
     }},
    {"TLIBCFileGetLine",
     [](const char *path) {
         char line[64];
         return TLIBCFileGetLine(path, "k", line, sizeof line, 0);
     }},
    {"TLIBCFileReadLines",
     [](const char *path) {
         TLIB_SZLIST *list = TLIBCSzListAlloc(1024);
         const int r = TLIBCFileReadLines(path, &list);
         TLIBCSzListFree(list);
         return r;
     }},
    {"TLIBCFileEnumSection",
     [](const char *path) {
         TLIB_SZLIST *list = nullptr;
         const int r = TLIBCFileEnumSection(path, &list);
         TLIBCSzListFree(list);
         return r;
     }},
    {"TLIBCFileGetSection",
     [](const char *path) {
         TLIB_SZHASH *hash = nullptr;
         const int r = TLIBCFileGetSection(path, "s", &hash);
         TLIBCSzHashFree(hash);
         return r;
     }},
    {"TLIBCSectionFileRead",
     [](const char *path) {
         TLIB_SECTION_FILE *file = TLIBCSectionFileRead(path);
         TLIBCSectionFileFree(file);
         // This reader returns a pointer, so null becomes -1 and anything else 0, which lets it be
         // compared like the others.
         return file == nullptr ? -1 : 0;
     }},
};

// Puts the result and the error code in one string, so that a single comparison checks both and a
// mismatch prints both.
std::string Outcome(int result, int code)
{
    char text[32];
    snprintf(text, sizeof text, "%d 0x%04X", result, code);
    return text;
}

TEST(FileReaderTypes, AFifoADeviceOrAFolderFailsAsAnOpenAtOnce)
{
    // Nothing opens the FIFO for writing, so a plain blocking open for reading would never return.
    // That is why each reader runs in a child with a time limit.
    ASSERT_EQ(mkfifo("/tmp/fifo", 0666), 0);
    txmtest::MakeDirs("/tmp/folder");
    const std::string expected = Outcome(-1, TLIBC_ERR_OPEN_FAILED);
    for (const char *path : {"/tmp/fifo", "/dev/null", "/tmp/folder"}) {
        SCOPED_TRACE(path);
        for (const Reader &reader : kReaders) {
            SCOPED_TRACE(reader.name);
            const auto outcome = txmtest::RunInChild(
                [&] {
                    // Reset first, so that the code in the outcome comes from this reader.
                    TLIBCErrSet(0, "", 0);
                    const int r = reader.read(path);
                    return Outcome(r, TLIBCErrGet());
                },
                10);
            // No outcome means the limit ran out. The assertion ends the test there, so that
            // further readers don't each wait as long.
            ASSERT_TRUE(outcome.has_value()) << "still waiting after 10 s";
            EXPECT_EQ(*outcome, expected);
        }
    }
}

TEST(FileReaderTypes, ALinkToAFileIsStillRead)
{
    // The text has "k" both before any header and inside [s], so every entry of the table finds
    // what it asks for.
    txmtest::WriteFile("/tmp/settings", "k=v\n[s]\nk=v\n");
    ASSERT_EQ(symlink("/tmp/settings", "/tmp/link"), 0);
    for (const Reader &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        // Only failure is excluded, because the readers don't share one success value.
        EXPECT_GE(reader.read("/tmp/link"), 0);
    }
}

}  // namespace

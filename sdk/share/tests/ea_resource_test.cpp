// Resource streams from native attributes, AppleDouble conversion, and the
// upgrade of metadata out of the older layouts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ea_native_stand_in.h"
#include "ea_test_util.h"
#include "smb_attr_stand_in.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using eatest::Be16;
using eatest::Be32;

// The length is given because the first byte is zero; built from the bare literal, the string
// would be empty.
const std::string kMagic("\x00\x05\x16\x07", 4);
const std::string kBlankText = "This resource fork intentionally left blank   ";

// Offsets count from the start of the file. The ids used here are 9 for Finder Info, 2 for the
// resource fork and 14 for AFP file info.
struct Desc {
    uint32_t id, offset, length;
};

// An AppleDouble file: header, descriptors as given, then the body.
std::string AppleDouble(uint32_t version, const std::vector<Desc> &descs, const std::string &body,
                        const std::string &filler = "Mac OS X        ")
{
    // The fixed header is 4 + 4 + 16 + 2 = 26 bytes, so the filler has to be 16 characters long.
    // Descriptors of 12 bytes follow; their offsets are written as given and not worked out from
    // the body.
    std::string f = kMagic + Be32(version) + filler + Be16(descs.size());
    for (const Desc &d : descs) f += Be32(d.id) + Be32(d.offset) + Be32(d.length);
    return f + body;
}

// What a Mac writes into "._name": a Finder Info entry of 100 bytes (the
// first 32 are the Finder Info) and the fork behind it.
std::string MacCompanion(const std::string &fork)
{
    // 8 + 2 + 22 bytes make the 32 of Finder Info, and the 68 'x' bytes fill the entry up to 100.
    // A conversion that keeps too much shows up as 'x' in its result.
    std::string finderInfo = std::string(8, 'F') + std::string("\x40\x00", 2) + std::string(22, 'f') + std::string(68, 'x');
    // Two descriptors end at 26 + 2 * 12 = 50, where the Finder Info starts; the fork follows at
    // 50 + 100 = 150. An empty fork still gets its descriptor, with length 0.
    return AppleDouble(0x00020000, {{9, 50, 100}, {2, 150, static_cast<uint32_t>(fork.size())}}, finderInfo + fork);
}

std::string BlankFork()
{
    // The text at offset 16 marks the fork as blank although it is 286 bytes long. Both
    // replacements put in as many bytes as they take out, so the size holds.
    std::string fork(286, '\0');
    fork.replace(0, 16, std::string(16, 'h'));
    fork.replace(16, kBlankText.size(), kBlankText);
    return fork;
}

// The descriptors of a resource stream file.
std::vector<std::vector<uint32_t>> Descriptors(const std::string &f)
{
    // Reads a big-endian word. Without the cast to unsigned char, bytes from 0x80 up would be
    // sign-extended where char is signed and spoil the higher bits.
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(f[at])) << 24 |
               static_cast<uint32_t>(static_cast<unsigned char>(f[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(f[at + 2])) << 8 |
               static_cast<unsigned char>(f[at + 3]);
    };
    std::vector<std::vector<uint32_t>> descs;
    if (f.size() < 26) return descs;
    size_t count = static_cast<unsigned char>(f[24]) << 8 | static_cast<unsigned char>(f[25]);
    // The count comes from the file, so each descriptor must also fit in its size. A file cut
    // short gives fewer descriptors rather than a read past the end, and the comparison in the
    // test then fails.
    for (size_t i = 0; i < count && 26 + 12 * (i + 1) <= f.size(); ++i) {
        descs.push_back({word(26 + 12 * i), word(30 + 12 * i), word(34 + 12 * i)});
    }
    return descs;
}

mode_t Mode(const std::string &path)
{
    struct stat st {};
    // A failed stat gives 0, which matches none of the modes expected below, so a missing file
    // fails the check as well.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class EAResource : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::PlaceStandIn("/usr/terv/bin/tervacltool");
        txmtest::MakeDirs("/volume1/s");
        txmtest::WriteFile(kObject, "data");
    }
    static constexpr const char *kObject = "/volume1/s/a";
};

TEST_F(EAResource, NativeAttributesGoToTheTwoStreams)
{
    // The attributes are set on "/volume2" and the streams are written for an object on
    // "/volume1", so source and target are different files on different volumes.
    eatest::Ext4Volume volume;
    ASSERT_TRUE(volume.ok());
    EANativeStandIn native;
    txmtest::MakeDirs("/volume2/s");
    txmtest::WriteFile("/volume2/s/mac", "data");
    txmtest::WriteFile("/volume2/s/plain", "data");
    const std::string finderInfo = std::string(8, 'i') + std::string("\x40\x00", 2) + std::string(22, 'j');
    const std::string fork(1000, 'r');
    ASSERT_EQ(TERVEAXattrSet("/volume2/s/mac", TERV_EA_XATTR_FINDER_INFO, finderInfo.data(), 32, 0), 0);
    ASSERT_EQ(TERVEAXattrSet("/volume2/s/mac", TERV_EA_XATTR_RESOURCE_FORK, fork.data(), fork.size(), 0), 0);
    // An ordinary attribute beside the two Mac ones shows the split: those two go to the resource
    // stream, this one to the other stream.
    ASSERT_EQ(TERVEAXattrSet("/volume2/s/mac", "X", "value", 5, 0), 0);
    ASSERT_EQ(TERVEAXattrSet("/volume2/s/plain", "X", "only", 4, 0), 0);

    ASSERT_EQ(EACopyXattrToStreams("/volume2/s/mac", kObject), 0);
    const std::string res = txmtest::ReadFile("/volume1/s/@eaDir/a@TervResource");
    // 26 bytes of header, 2 * 12 of descriptors, 32 of Finder Info and 1000 of fork make 1082.
    ASSERT_EQ(res.size(), 1082u);
    EXPECT_EQ(res.substr(0, 26), kMagic + Be32(0x00020000) + "TERVALON        " + Be16(2));
    // The Finder Info starts at 26 + 24 = 50 and the fork directly behind it at 50 + 32 = 82.
    EXPECT_EQ(Descriptors(res), (std::vector<std::vector<uint32_t>>{{9, 50, 32}, {2, 82, 1000}}));
    EXPECT_EQ(res.substr(50, 32), finderInfo);
    EXPECT_EQ(res.substr(82), fork);
    EXPECT_EQ(eatest::Values("/volume1/s/@eaDir/a@TervEAStream"),
              (std::map<std::string, std::string>{{"X", "value"}}));

    txmtest::WriteFile("/volume1/s/b", "data");
    ASSERT_EQ(EACopyXattrToStreams("/volume2/s/plain", "/volume1/s/b"), 0);
    // With neither Finder Info nor a fork on the source, no resource stream is made, not even an
    // empty one.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/s/@eaDir/b@TervResource"));
    EXPECT_EQ(eatest::Values("/volume1/s/@eaDir/b@TervEAStream"),
              (std::map<std::string, std::string>{{"X", "only"}}));
}

TEST_F(EAResource, MacCompanionBecomesAResourceStream)
{
    struct Case {
        const char *name;
        std::string fork;
        // A blank fork of 286 bytes shrinks to 0, but its descriptor stays, so the stream has two
        // entries either way.
        uint32_t forkLength;  // in the stream
    };
    const Case cases[] = {
        {"blank fork", BlankFork(), 0},
        {"real fork", std::string(300, 'R'), 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = MacCompanion(c.fork);
        txmtest::WriteFile("/volume1/s/._a", src);
        // Each case has to start without the result of the one before it. The file from the last
        // case is kept on purpose, as the way back below reads it.
        unlink("/tmp/res");
        ASSERT_EQ(EACopyAdoubleV2("/volume1/s/._a", "/tmp/res", EA_ADOUBLE_TO_STREAM), 0);
        const std::string res = txmtest::ReadFile("/tmp/res");
        // The first 24 bytes, filler included, come over from the source; a stream built from
        // native attributes gets a filler of its own instead.
        EXPECT_EQ(res.substr(0, 26), src.substr(0, 24) + Be16(2));
        // The Finder Info entry is cut from 100 bytes to 32, which pulls the fork from offset 150
        // forward to 82.
        EXPECT_EQ(Descriptors(res), (std::vector<std::vector<uint32_t>>{{9, 50, 32}, {2, 82, c.forkLength}}));
        EXPECT_EQ(res.substr(50, 32), src.substr(50, 32));
        EXPECT_EQ(res.substr(82), c.fork.substr(0, c.forkLength));
        EXPECT_EQ(Mode("/tmp/res"), 0777u);
    }

    // And back: a "._" file holding what the stream holds.
    ASSERT_EQ(EACopyAdoubleV2("/tmp/res", "/volume1/s/._b", EA_ADOUBLE_TO_AD), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume1/s/._b"), txmtest::ReadFile("/tmp/res"));
}

TEST_F(EAResource, ConversionRefusals)
{
    const std::string good = MacCompanion(std::string(10, 'R'));
    struct Case {
        const char *name;
        std::string src;  // "" for a missing source
        const char *dst;
        int direction;
        int rc;
    };
    std::string threeEntries = good;
    // Byte 25 is the low half of the big-endian count at offset 24, so the header now claims three
    // entries while the rest of the file still has two.
    threeEntries[25] = 3;
    // The first three cases use a good source, so only the target name can cause the refusal. The
    // others use a plain target and vary the source. A missing source is no error for a
    // conversion: it returns 0 and writes nothing.
    const Case cases[] = {
        {"colon in the name", good, "/volume1/s/._a:b", EA_ADOUBLE_TO_AD, -33},
        {"line feed in the name", good, "/volume1/s/._a\nb", EA_ADOUBLE_COPY_CHECKED, -33},
        {"folder icon", good, "/volume1/s/._Icon\r", EA_ADOUBLE_TO_AD, -32},
        {"version 1", AppleDouble(0x00010000, {{9, 50, 32}}, std::string(32, 'i')), "/tmp/out", 1, -1},
        {"unknown version", AppleDouble(0x00030000, {{9, 50, 32}}, std::string(32, 'i')), "/tmp/out", 1, -1},
        {"three entries", threeEntries, "/tmp/out", EA_ADOUBLE_TO_STREAM, -5},
        {"short header", std::string("\x00\x05\x16", 3), "/tmp/out", EA_ADOUBLE_TO_STREAM, -5},
        {"missing source", "", "/tmp/out", EA_ADOUBLE_TO_STREAM, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "missing source" case would find the short header left by the case
        // before it and return -5.
        unlink("/volume1/s/src");
        if (!c.src.empty()) txmtest::WriteFile("/volume1/s/src", c.src);
        txmtest::SyslogClear();
        EXPECT_EQ(EACopyAdoubleV2("/volume1/s/src", c.dst, c.direction), c.rc);
        EXPECT_FALSE(tlibc::ExistsNoFollow(c.dst));
    }
    // With no descriptors at all the result is still -1, the code for the version, and not the -5
    // for a wrong count.
    txmtest::WriteFile("/volume1/s/src", AppleDouble(0x00010000, {}, ""));
    txmtest::SyslogClear();
    EXPECT_EQ(EACopyAdoubleV2("/volume1/s/src", "/tmp/out", EA_ADOUBLE_TO_STREAM), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Apple double v1 doens't support now"));

    // The plain copies go through cp.
    ASSERT_EQ(EACopyAdoubleV2("/volume1/s/src", "/volume1/s/._copy", EA_ADOUBLE_COPY_CHECKED), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume1/s/._copy"), txmtest::ReadFile("/volume1/s/src"));
    // Unlike a conversion, a plain copy fails when its source is missing.
    EXPECT_EQ(EACopyAdoubleV2("/volume1/s/missing", "/volume1/s/._copy", EA_ADOUBLE_COPY), -1);
}

TEST_F(EAResource, AttributeFilesOfTheOldDirectoryBecomeTheStream)
{
    txmtest::WriteFile("/volume1/s/@eaDir/a/com.example.A", "alpha");
    // Names that start with "TERV" or contain a colon are not taken for attributes. They stay
    // where they are, and so does the directory that holds them.
    txmtest::WriteFile("/volume1/s/@eaDir/a/TERVkeep", "kept");
    txmtest::WriteFile("/volume1/s/@eaDir/a/name:part", "kept too");

    EXPECT_EQ(TERVEAUpgrade(kObject, TERV_EA_STREAM_NAME), 0);
    EXPECT_EQ(eatest::Values("/volume1/s/@eaDir/a@TervEAStream"),
              (std::map<std::string, std::string>{{"com.example.A", "alpha"}}));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/s/@eaDir/a/com.example.A"));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/s/@eaDir/a/TERVkeep"));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/s/@eaDir/a/name:part"));
    // The results tell three states apart: 0 for a stream just made, 1 for one that was already
    // there, 2 for nothing to upgrade.
    EXPECT_EQ(TERVEAUpgrade(kObject, TERV_EA_STREAM_NAME), 1);

    txmtest::WriteFile("/volume1/s/b", "data");
    EXPECT_EQ(TERVEAUpgrade("/volume1/s/b", TERV_EA_STREAM_NAME), 2);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/s/@eaDir/b@TervEAStream"));
}

TEST_F(EAResource, AttributeFilesOverTheBoundsStay)
{
    // A user's sparse file of 2 TiB costs him no blocks: it is neither read
    // whole nor written as root's stream data.
    txmtest::WriteFile("/volume1/s/@eaDir/a/com.example.small", "small");
    const std::string big = "/volume1/s/@eaDir/a/com.example.huge";
    txmtest::WriteFile(big, "");
    // truncate sets the size without writing data. The LL suffix matters, as 2 << 40 would
    // overflow a 32-bit int.
    ASSERT_EQ(truncate(big.c_str(), 2LL << 40), 0);
    // Values within the value bound, together over the object's bound.
    for (int i = 0; i < 20; ++i) {
        // 20 * 60 KiB are 1200 KiB, over the 1024 KiB checked below, so some of these have to be
        // left out though each is acceptable alone.
        txmtest::WriteFile("/volume1/s/@eaDir/a/com.example.v" + std::to_string(i), std::string(60 * 1024, 'v'));
    }
    txmtest::SyslogClear();
    // Leaving files behind is not a failure: the upgrade still returns 0, and the log tells about
    // the oversized one.
    EXPECT_EQ(TERVEAUpgrade(kObject, TERV_EA_STREAM_NAME), 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow(big));
    EXPECT_TRUE(txmtest::SyslogContains("over the bound of an attribute value"));
    const std::map<std::string, std::string> values = eatest::Values("/volume1/s/@eaDir/a@TervEAStream");
    EXPECT_EQ(values.count("com.example.huge"), 0u);
    EXPECT_EQ(values.count("com.example.small"), 1u);
    size_t total = 0;
    for (const auto &[name, value] : values) total += value.size();
    EXPECT_LE(total, 1024u * 1024u);
    // At most 17 of the 60 KiB values fit, since 17 * 60 = 1020. The loose lower limit does not
    // pin the exact number but catches an upgrade that gives up early.
    EXPECT_GE(values.size(), 10u);
    // What was not taken stays for a later try.
    int kept = 0;
    for (int i = 0; i < 20; ++i) {
        kept += tlibc::ExistsNoFollow("/volume1/s/@eaDir/a/com.example.v" + std::to_string(i)) ? 1 : 0;
    }
    // Every "v" file must be either in the stream or still on disk, never both or neither; the 1
    // taken off is "com.example.small". With 17 taken, 3 are kept and the stream has 18 values: 3
    // + 18 - 1 = 20.
    EXPECT_EQ(kept + values.size() - 1, 20u);
}

TEST_F(EAResource, NewerCompanionWinsOverTheOldDirectory)
{
    txmtest::WriteFile("/volume1/s/@eaDir/a/com.example.A", "alpha");
    // The times are set by hand because files written one after the other could carry nearly the
    // same one. The comparison is with the attribute file's time, here older than the companion's.
    txmtest::SetFileTime("/volume1/s/@eaDir/a/com.example.A", 1600000000);
    const std::string companion = MacCompanion("");
    txmtest::WriteFile("/volume1/s/._a", companion);
    txmtest::SetFileTime("/volume1/s/._a", 1700000000);

    EXPECT_EQ(TERVEAUpgrade(kObject, TERV_EA_STREAM_NAME), 0);
    // The companion becomes the stream unchanged: its Finder Info entry keeps all 100 bytes, where
    // EACopyAdoubleV2 would cut it to 32.
    EXPECT_EQ(txmtest::ReadFile("/volume1/s/@eaDir/a@TervEAStream"), companion);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/s/._a"));
    // The losing side is left alone rather than merged or deleted, so its values are not lost.
    EXPECT_EQ(txmtest::ReadFile("/volume1/s/@eaDir/a/com.example.A"), "alpha");

    // An older companion leaves its place to the old files.
    txmtest::WriteFile("/volume1/s/b", "data");
    txmtest::WriteFile("/volume1/s/@eaDir/b/com.example.B", "beta");
    txmtest::SetFileTime("/volume1/s/@eaDir/b/com.example.B", 1700000000);
    txmtest::WriteFile("/volume1/s/._b", companion);
    txmtest::SetFileTime("/volume1/s/._b", 1600000000);
    EXPECT_EQ(TERVEAUpgrade("/volume1/s/b", TERV_EA_STREAM_NAME), 0);
    EXPECT_EQ(eatest::Values("/volume1/s/@eaDir/b@TervEAStream"),
              (std::map<std::string, std::string>{{"com.example.B", "beta"}}));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/s/._b"));
    // The only file in the directory went into the stream, so the emptied directory is removed
    // too.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/s/@eaDir/b"));
}

TEST_F(EAResource, OldResourceFileCarriesTheMacFlagsToTheObject)
{
    eatest::Ext4Volume volume;
    ASSERT_TRUE(volume.ok());
    SmbAttrStandIn smb;
    // AFP file info: 2 bytes of padding, then invisible and write-inhibit.
    const std::string old = AppleDouble(0x00020000, {{9, 62, 32}, {14, 94, 16}},
                                        std::string(12, 'p') + std::string(32, '\0') + std::string(2, '\0') +
                                            Be16(0x0021) + std::string(12, '\0'));
    struct Case {
        const char *name;
        std::string resource;
        uint32_t hidden;
        // The object starts as 0644, so both expected modes are a change: write-inhibit takes all
        // write bits away, and its absence grants them to everyone.
        mode_t mode;
    };
    const Case cases[] = {
        {"invisible and write-inhibited", old, TERVST_SMB_HIDDEN, 0444},
        {"no flags", AppleDouble(0x00020000, {{9, 50, 32}}, std::string(32, '\0')), 0, 0666},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves its upgraded stream behind. If that stayed, the upgrade would
        // find it and return 1 without reading the new resource.
        txmtest::RemoveAll("/volume2/s");
        txmtest::WriteFile("/volume2/s/a", "data", 0644);
        txmtest::WriteFile("/volume2/s/@eaDir/a/TERV:Resource", c.resource);
        ASSERT_EQ(TERVEAUpgrade("/volume2/s/a", TERV_EA_RESOURCE_NAME), 0);
        EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/a@TervResource"), c.resource);
        // "TERV:Resource" was the only file in the old directory, so the directory goes once it
        // has moved.
        EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/@eaDir/a"));
        EXPECT_EQ(smb_stand_in::Bits("/volume2/s/a") & TERVST_SMB_HIDDEN, c.hidden);
        EXPECT_EQ(Mode("/volume2/s/a"), c.mode);
        EXPECT_EQ(TERVEAUpgrade("/volume2/s/a", TERV_EA_RESOURCE_NAME), 1);
    }
}

TEST_F(EAResource, OpeningAMissingFlatStreamUpgradesFirst)
{
    const std::string resource = AppleDouble(0x00020000, {{9, 50, 32}}, std::string(32, '\0'));
    txmtest::WriteFile("/volume1/s/@eaDir/a/TERV:Resource", resource);
    // The flat file does not exist yet, and O_RDONLY cannot create it, so the open succeeds only
    // because the upgrade runs first.
    int fd = TERVEAOpen(TERV_EA_LAYOUT_FLAT, kObject, TERV_EA_RESOURCE_NAME, O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string read(resource.size(), '\0');
    // Comparing the count with the full size catches a stream that came out shorter than the old
    // file.
    EXPECT_EQ(pread(fd, read.data(), read.size(), 0), static_cast<ssize_t>(resource.size()));
    close(fd);
    EXPECT_EQ(read, resource);

    // Other files of the old directory: "name:x" becomes "name@x".
    txmtest::WriteFile("/volume1/s/@eaDir/a/com.x:y", "other");
    // The file is only renamed within the old directory; it does not move up beside it as the two
    // streams do.
    EXPECT_EQ(TERVEAUpgrade(kObject, "com.x:y"), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume1/s/@eaDir/a/com.x@y"), "other");
    // Apart from the two stream names, a name that starts with "TERV" is refused as a bad
    // parameter.
    EXPECT_EQ(TERVEAUpgrade(kObject, "TERVany"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace

// LUN backup destination flags become destination type names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "err_messages.h"
#include "share_steps_fixture.h"
#include "txm_test.h"
#include "updt_backup_sched_steps.h"

namespace {

// Writes a LUN backup task file, runs UpdateLunBkpConf() on it and reads the result back section
// by section. Flag "1" becomes "network"; for flag "0" the share at the start of full_path decides
// between "external" and "internal", so the fixture has to register the shares first. A section
// that cannot be converted keeps its line and is logged while the step still returns 0, whereas a
// failure that concerns the whole file returns -1 and leaves its content unchanged.
const std::string kLunConf = "/usr/terv/etc/lunbkp/lunbkptask.conf";

class LunBkpConf : public testing::Test {
protected:
    void SetUp() override
    {
        // The volume below a share decides its type, not the share's name: "esata/a/b" leads to
        // share "esata", whose path on /volumeSATA1 makes the task external. "odd" lies under no
        // volume root, which gives the parse failure.
        sharestep::WriteShares({{"usbshare1", "/volumeUSB1/usbshare"},
                                {"esata", "/volumeSATA1/satashare"},
                                {"photo", "/volume1/photo"},
                                {"odd", "/srv/odd"}});
    }
    static bool Logged(const std::string &message)
    {
        const auto messages = ErrMessages();
        // Only the start of a message has to match, so text that follows it in the log does not
        // matter.
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string &m) { return m.rfind(message, 0) == 0; });
    }
};

TEST_F(LunBkpConf, FlagsBecomeTypeNames)
{
    struct Case {
        const char *section;
        const char *body;
        const char *after;    // the "dest_type" line afterwards
        const char *message;  // logged for it, or null
    };
    // A rewritten line loses its quotes and an untouched one keeps them, so the expected text also
    // tells whether the step wrote the section. "gone" is the one case that is both logged and
    // converted: an unknown share counts as external.
    const Case cases[] = {
        {"net", "\tdest_type=\"1\"\n", "\tdest_type=network", nullptr},
        {"usb", "\tdest_type=\"0\"\n\tfull_path=\"usbshare1/lun\"\n", "\tdest_type=external", nullptr},
        {"sata", "\tdest_type=\"0\"\n\tfull_path=\"esata/a/b\"\n", "\tdest_type=external", nullptr},
        {"local", "\tdest_type=\"0\"\n\tfull_path=\"photo/lun\"\n", "\tdest_type=internal", nullptr},
        {"gone", "\tdest_type=\"0\"\n\tfull_path=\"nosuch/lun\"\n", "\tdest_type=external",
         "failed to get share, assume share is external device"},
        {"odd", "\tdest_type=\"0\"\n\tfull_path=\"odd/lun\"\n", "\tdest_type=\"0\"",
         "fail to parse volume infomation"},
        {"noslash", "\tdest_type=\"0\"\n\tfull_path=\"photo\"\n", "\tdest_type=\"0\"", "unable to get share name"},
        {"nopath", "\tdest_type=\"0\"\n", "\tdest_type=\"0\"", "failed to get path of section \"nopath\""},
        {"two", "\tdest_type=\"2\"\n", "\tdest_type=\"2\"", "illegal value for dest_type"},
        {"none", "\tlunname=\"x\"\n", "", "failed to get the dest type of section \"none\""},
    };
    std::string file;
    // All ten sections go into one file and one run, so the result 0 below also shows that a
    // section left unconverted does not fail the step.
    for (const auto &c : cases) file += std::string("[") + c.section + "]\n" + c.body;
    txmtest::WriteFile(kLunConf, file, 0600);

    EXPECT_EQ(UpdateLunBkpConf(), 0);
    const auto lines = txmtest::Lines(txmtest::ReadFile(kLunConf));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.section);
        auto at = std::find(lines.begin(), lines.end(), std::string("[") + c.section + "]");
        ASSERT_NE(at, lines.end());
        std::string destType;
        // Stops at the next section header, so a neighbour's flag is not picked up. For "none" no
        // line matches and destType stays empty, which is what its row expects.
        for (++at; at != lines.end() && (*at)[0] != '['; ++at) {
            if (at->find("dest_type") != std::string::npos) destType = *at;
        }
        EXPECT_EQ(destType, c.after);
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message));
        }
    }
    // A successful run must not leave a copy of the task file behind in "/tmp".
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/lunbkptask.conf"));
}

TEST_F(LunBkpConf, AFailureLeavesTheFileAsItWas)
{
    // Tasks enough that a copy cut short still holds some.
    std::string tasks;
    // The 400 sections add up to 9890 bytes, more than two pages of 4096, so a copy with a single
    // page to spare has to stop partway.
    for (int i = 0; i < 400; ++i) tasks += "[task" + std::to_string(i) + "]\n\tdest_type=\"1\"\n";
    struct Case {
        const char *name;
        std::string file;
        const char *message;
    };
    const Case cases[] = {
        {"no sections", "# no tasks\n", "failed to enum LUN backup task"},
        {"move refused", tasks, "failed to move LUN backup config file back"},
        // Last: it leaves "/tmp" full.
        {"copy cut short", tasks, "failed to copy LUN backup config file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        const std::string name = c.name;
        txmtest::WriteFile(kLunConf, c.file);
        int result = 0;
        if (name == "move refused") {
            // The guard needs a name to live until the end of this block and cover the call; an
            // unnamed temporary would be destroyed at the end of its own statement.
            txmtest::ReadOnlyDir readOnly("/usr/terv/etc/lunbkp");
            result = UpdateLunBkpConf();
        } else if (name == "copy cut short") {
            // One page left on a small "/tmp".
            txmtest::MountTmpfs("/tmp", 256);
            txmtest::WriteFile("/tmp/page", std::string(4096, 'x'));
            txmtest::FillFileSystem("/tmp");
            // The page is written before the file system is filled and removed only afterwards.
            // Removed earlier, its space would be filled too, and the copy would find no room at
            // all instead of being cut short.
            unlink("/tmp/page");
            result = UpdateLunBkpConf();
        } else {
            result = UpdateLunBkpConf();
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(txmtest::ReadFile(kLunConf), c.file);
        EXPECT_TRUE(Logged(c.message));
    }
}

TEST_F(LunBkpConf, NoFileIsNothingToDo)
{
    // A machine without the task file counts as success, and the step must not create one.
    EXPECT_EQ(UpdateLunBkpConf(), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kLunConf));
}

}  // namespace

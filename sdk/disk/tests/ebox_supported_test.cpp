// Whether the model supports expansion units: the device's answer, kept once yes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "device_fakes.h"
#include "terv_bios_dev_io.h"
#include "terv_ebox.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

constexpr unsigned long kCapability = 0x80044B29;

// The answer is kept for the process once it is 1: each case is a process.
TEST(EBoxSupported, YesIsAskedOnceAndKept)
{
    txmtest::FakeBiosDev bios;
    bios.On(kCapability, txmtest::FakeBiosDev::Reply(0, txmtest::Int32Bytes(1)));
    EXPECT_EQ(TERVEBoxIsSupported(), 1);
    EXPECT_EQ(TERVEBoxIsSupported(), 1);
    ASSERT_EQ(bios.Requests().size(), 1u);
    EXPECT_EQ(bios.Requests()[0].code, kCapability);
    EXPECT_EQ(bios.Requests()[0].arg.size(), 4u);
    EXPECT_TRUE(bios.Requests()[0].onDevice);
}

TEST(EBoxSupported, NoAnswerIsAskedAgain)
{
    txmtest::FakeBiosDev bios;
    struct Answer {
        int result, value;
    };
    // 0 and 3 say no, a failed request says nothing; 2 says yes.
    const std::vector<Answer> answers = {{0, 0}, {0, 3}, {-1, 5}, {0, 2}};
    size_t asked = 0;
    bios.On(kCapability, [&](std::string &arg) {
        const Answer &a = answers.at(asked++);
        arg = txmtest::Int32Bytes(a.value);
        return a.result;
    });
    int firstFree = dup(0);
    close(firstFree);
    for (int expected : {0, 0, 0, 1, 1}) EXPECT_EQ(TERVEBoxIsSupported(), expected);
    EXPECT_EQ(asked, 4u);
    for (const auto &r : bios.Requests()) EXPECT_TRUE(r.onDevice);
    // The device was closed after every request.
    int fd = dup(0);
    EXPECT_EQ(fd, firstFree);
    close(fd);
}

TEST(EBoxSupported, WithoutTheDevice)
{
    txmtest::FakeBiosDev bios;
    ASSERT_EQ(unlink("/dev/tervbios"), 0);
    TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
    int line = TLIBCErrGetLine();
    errno = 0;
    EXPECT_EQ(TERVBiosDevOpen(), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(TERVEBoxIsSupported(), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_LOCK_FAILED);
    EXPECT_EQ(TLIBCErrGetLine(), line);
    EXPECT_TRUE(bios.Requests().empty());
}

TEST(EBoxSupported, KernelWithoutTheDriverSaysNo)
{
    // The node as the sandbox has it, with no driver behind it.
    txmtest::WriteFile("/dev/tervbios", "", 0600);
    int fd = TERVBiosDevOpen();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
    int value = 7;
    errno = 0;
    EXPECT_EQ(terv_disk::bios::Request(fd, kCapability, &value, sizeof(value)), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
    EXPECT_EQ(TERVEBoxIsSupported(), 0);
}

}  // namespace

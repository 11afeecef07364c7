// A machine with two volumes: the sandbox's tmpfs at /volume1 and a
// read-only ext4 image at /volume2.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "txm_test.h"

class MountedVolumes : public testing::Test {
protected:
    static constexpr const char *kVolume2Dev = "/dev/tervtest2";

    void SetUp() override
    {
        txmtest::MakeDirs("/tmp/img/content/dir");
        txmtest::WriteFile("/tmp/img/content/dir/file", "data");
        txmtest::MakeExt4Image("/tmp/img/v2.img", 8192, "/tmp/img/content");
        txmtest::AttachBlockDevice(kVolume2Dev, "/tmp/img/v2.img", true);
        txmtest::MakeDirs("/volume2");
        ASSERT_EQ(mount(kVolume2Dev, "/volume2", "ext4", MS_RDONLY, nullptr), 0) << strerror(errno);
        txmtest::WriteFile("/volume1/share/file", "x");
    }
};

// Puts the lines in place of this process's "/proc/mounts", for mounts of
// file systems this kernel cannot make.
inline void ReplaceMountTable(const std::string &lines)
{
    txmtest::WriteFile("/tmp/fake-mounts", lines);
    ASSERT_EQ(mount("/tmp/fake-mounts", "/proc/self/mounts", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
}

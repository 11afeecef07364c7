// Shared by the tests of the Mac metadata: big-endian words of hand-made
// files, the attributes of a stream file, and an ext4 volume for what
// needs user attributes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "terv_share.h"
#include "txm_test.h"
#include "tlibc_raii.h"

namespace eatest {

inline std::string Be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string Be16(uint16_t v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

using Stream = tlibc::Owner<TERV_EA_STREAM, TERVEASClose>;

// Every attribute of the stream file with its value, read through a shared
// handle; none when it cannot be opened.
inline std::map<std::string, std::string> Values(const char *path)
{
    std::map<std::string, std::string> values;
    int fd = open(path, O_RDONLY);
    Stream eas(fd >= 0 ? TERVEASOpen(fd, TERV_EAS_LOCK_SHARED) : nullptr);
    for (int i = 0; eas && i < eas->attr_count; ++i) {
        std::string value(eas->attrs[i].length, '\0');
        if (pread(fd, value.data(), value.size(), eas->attrs[i].offset) != static_cast<ssize_t>(value.size())) {
            value = "<unreadable>";
        }
        values[eas->attrs[i].name] = value;
    }
    eas.reset();
    if (fd >= 0) close(fd);
    return values;
}

// Writes the attributes into the stream file (made when missing).
inline bool WriteValues(const char *path, const std::map<std::string, std::string> &values)
{
    const std::string dir(path, strrchr(path, '/') - path);
    txmtest::MakeDirs(dir);
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    Stream eas(fd >= 0 ? TERVEASOpen(fd, TERV_EAS_LOCK_EXCLUSIVE) : nullptr);
    bool ok = eas != nullptr;
    for (const auto &[name, value] : values) {
        ok = ok && TERVEASWrite(eas.get(), name.c_str(), value.data(), static_cast<int>(value.size()), 0, 0) >= 0;
    }
    eas.reset();
    if (fd >= 0) close(fd);
    return ok;
}

// The bytes of the entry with the id (2 resource fork, 9 Finder Info) of an
// AppleDouble file, by its descriptors; "<none>" without one.
inline std::string AdEntry(const std::string &f, uint32_t id)
{
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(f[at + i]);
        return v;
    };
    if (f.size() < 26) return "<none>";
    const size_t count = static_cast<unsigned char>(f[24]) << 8 | static_cast<unsigned char>(f[25]);
    for (size_t i = 0; i < count && 26 + 12 * (i + 1) <= f.size(); ++i) {
        if (word(26 + 12 * i) != id) continue;
        const size_t at = word(30 + 12 * i), length = word(34 + 12 * i);
        return at + length <= f.size() ? f.substr(at, length) : "<outside>";
    }
    return "<none>";
}

// A resource stream as the metadata code writes one: Finder Info, fork.
inline std::string ResourceStream(const std::string &finderInfo, const std::string &fork)
{
    return std::string("\x00\x05\x16\x07", 4) + Be32(0x00020000) + "TERVALON        " + Be16(2) + Be32(9) +
           Be32(50) + Be32(32) + Be32(2) + Be32(82) + Be32(static_cast<uint32_t>(fork.size())) + finderInfo + fork;
}

// A writable ext4 volume at the mount point for the test's scope (user
// attributes, which not every kernel's tmpfs keeps).
class Ext4Volume {
public:
    explicit Ext4Volume(std::string mountPoint = "/volume2") : mountPoint_(std::move(mountPoint))
    {
        txmtest::MakeDirs("/tmp/img");
        const std::string image = "/tmp/img/ea" + std::to_string(counter_) + ".img";
        const std::string node = "/dev/tervtest" + std::to_string(counter_ + 2);
        ++counter_;
        txmtest::MakeExt4Image(image, 8192);
        txmtest::AttachBlockDevice(node, image);
        txmtest::MakeDirs(mountPoint_);
        mounted_ = mount(node.c_str(), mountPoint_.c_str(), "ext4", 0, nullptr) == 0;
        EXPECT_TRUE(mounted_) << mountPoint_ << ": " << strerror(errno);
    }
    ~Ext4Volume()
    {
        if (mounted_) umount(mountPoint_.c_str());
    }
    Ext4Volume(const Ext4Volume &) = delete;
    Ext4Volume &operator=(const Ext4Volume &) = delete;
    bool ok() const { return mounted_; }

private:
    static inline int counter_ = 0;
    std::string mountPoint_;
    bool mounted_ = false;
};

}  // namespace eatest

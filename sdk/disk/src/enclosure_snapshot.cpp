// Reading the enclosure snapshot another process writes, taken only when every node and table lies in place.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enclosure_flat.h"
#include "enclosure_model.h"
#include "terv_enclosure.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"
#include "tlibc_platform_file.h"
#include "tlibc_raii.h"

// The snapshot is written by another process: a packed flat list in 32-bit
// little-endian words, with 12-byte nodes, 296-byte infos, 20-byte ports and
// 4-byte pointer slots holding distances.

namespace {

constexpr size_t kFileNode = 12;
constexpr size_t kFileInfo = 296;
constexpr size_t kFilePort = 20;

struct Enclosure {
    bool hasInfo = false;
    int notReady = 0;
    int id = 0;
    ENCLOSURE_INFO info{};
    std::vector<int> diskIds, cacheIds;
    std::vector<ENCLOSURE_PORT> ports;
};

int32_t Int(const unsigned char *p)
{
    return static_cast<int32_t>(tlibc::GetLe32(p));
}

uint64_t Address(const unsigned char *p)
{
    return uint64_t{tlibc::GetLe32(p)} | uint64_t{tlibc::GetLe32(p + 4)} << 32;
}

template <size_t N>
void Text(char (&dst)[N], const unsigned char *p)
{
    memcpy(dst, p, N);
    dst[N - 1] = '\0';  // the file's text may lack its end
}

// One table behind an info: its slot holds 0 (absent) or the distance at
// which it must lie, `at`, which then moves past it. False when the slot
// points elsewhere or the table does not fit in the file.
bool Table(const unsigned char *info, size_t slot, int32_t count, size_t width, size_t &at, size_t room,
           const unsigned char *&table)
{
    table = nullptr;
    uint32_t dist = tlibc::GetLe32(info + slot);
    if (dist == 0) return true;
    if (count < 0 || dist != at) return false;
    uint64_t end = uint64_t{at} + uint64_t(count) * width;
    if (end > room) return false;
    table = info + at;
    at = static_cast<size_t>(end);
    return true;
}

bool DecodeInfo(const unsigned char *p, size_t room, Enclosure &e, size_t &used)
{
    if (room < kFileInfo) return false;
    ENCLOSURE_INFO &info = e.info;
    info.isInternal = Int(p + 0);
    info.modelId = Int(p + 4);
    info.spec1 = Int(p + 8);
    info.spec3 = Int(p + 12);
    info.diskCount = Int(p + 16);
    info.portCount = Int(p + 20);
    info.sasAddress = Address(p + 24);
    Text(info.model, p + 32);
    info.spec4 = Int(p + 96);
    info.spec2 = Int(p + 100);
    info.cacheCount = Int(p + 108);
    info.expander.present = Int(p + 116);
    info.expander.sasAddress = Address(p + 120);
    Text(info.expander.sesNode, p + 128);
    Text(info.expander.name, p + 160);
    Text(info.expander.model, p + 224);

    // The counts say how far the readers of the record walk, also where a
    // table is absent: no more than the model has.
    if (!terv_disk::enc::CountsFitModel(info.modelId, info.diskCount, info.cacheCount, info.portCount)) return false;
    size_t at = kFileInfo;
    const unsigned char *disks, *caches, *ports;
    if (!Table(p, 104, info.diskCount, 4, at, room, disks) || !Table(p, 112, info.cacheCount, 4, at, room, caches) ||
        !Table(p, 292, info.portCount, kFilePort, at, room, ports) || room - at < 4) {
        return false;
    }
    for (int i = 0; disks != nullptr && i < info.diskCount; ++i) e.diskIds.push_back(Int(disks + 4 * i));
    for (int i = 0; caches != nullptr && i < info.cacheCount; ++i) e.cacheIds.push_back(Int(caches + 4 * i));
    for (int i = 0; ports != nullptr && i < info.portCount; ++i) {
        const unsigned char *q = ports + kFilePort * i;
        e.ports.push_back({Int(q), Address(q + 4), Int(q + 12), Int(q + 16)});
    }
    e.id = Int(p + at);
    used = at + 4;
    e.hasInfo = true;
    return true;
}

// Every node, info and table must lie in place inside the file, as the
// layout check demands of a flat list in memory.
bool Decode(const unsigned char *buf, size_t size, std::vector<Enclosure> &out)
{
    for (size_t pos = 0;;) {
        if (size - pos < kFileNode) return false;
        const unsigned char *node = buf + pos;
        uint32_t infoDist = tlibc::GetLe32(node);
        uint32_t nextDist = tlibc::GetLe32(node + 4);
        Enclosure e;
        e.notReady = Int(node + 8);
        size_t end = pos + kFileNode;
        if (infoDist != 0) {
            size_t used = 0;
            if (infoDist != kFileNode || !DecodeInfo(buf + end, size - end, e, used)) return false;
            end += used;
        }
        out.push_back(std::move(e));
        if (nextDist == 0) return true;
        if (nextDist != end - pos) return false;
        pos = end;
    }
}

ENCLOSURE_LIST *Build(std::vector<Enclosure> &list)
{
    size_t size = 0;
    for (Enclosure &e : list) {
        e.info.diskIds = e.diskIds.empty() ? nullptr : e.diskIds.data();
        e.info.cacheIds = e.cacheIds.empty() ? nullptr : e.cacheIds.data();
        e.info.ports = e.ports.empty() ? nullptr : e.ports.data();
        size += terv_disk::enc::kNodeSize + (e.hasInfo ? terv_disk::enc::FlatLayoutOfInfo(&e.info).end : 0);
    }
    auto *block = static_cast<char *>(calloc(1, size));
    if (block == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    ENCLOSURE_LIST *prev = nullptr;
    for (size_t off = 0; const Enclosure &e : list) {
        auto *node = reinterpret_cast<ENCLOSURE_LIST *>(block + off);
        off += terv_disk::enc::FlatPut(block + off, e.hasInfo ? &e.info : nullptr, e.notReady, e.id);
        if (prev != nullptr) prev->next = node;
        prev = node;
    }
    return reinterpret_cast<ENCLOSURE_LIST *>(block);
}

}  // namespace

int TERVEnclosureListSnapshotGet(ENCLOSURE_LIST **ppFlat)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppFlat)) return -1;
    *ppFlat = nullptr;
    // Another process writes the file in "/tmp": only a regular file of
    // root's (or the caller's) is read, through the descriptor that gives
    // its size.
    tlibc::Fd fd(tlibc::OpenPlatformFile(TERV_ENC_SNAPSHOT_FILE));
    struct stat sb;
    if (fd.get() < 0 ? errno == ENOENT : fstat(fd.get(), &sb) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to stat shared status file, errno:%d", TLIBC_SRC_FILE, __LINE__, errno);
        TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        return -1;
    }
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to open shared status file, %s", TLIBC_SRC_FILE, __LINE__, strerror(errno));
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    const size_t size = static_cast<size_t>(sb.st_size);
    tlibc::HeapPtr<unsigned char[]> buf(static_cast<unsigned char *>(calloc(1, size + 1)));
    if (!buf) {
        syslog(LOG_ERR, "%s:%d Failed to create memory for enclosure status", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    size_t got = 0;
    flock(fd.get(), LOCK_SH);
    while (got < size) {
        ssize_t n = read(fd.get(), buf.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    flock(fd.get(), LOCK_UN);
    fd.Reset();
    if (got != size) {
        syslog(LOG_ERR, "%s:%d Failed to read whole file information, read size:%d, errno:%d", TLIBC_SRC_FILE,
               __LINE__, static_cast<int>(got), errno);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    std::vector<Enclosure> list;
    bool decoded = Decode(buf.get(), size, list);
    ENCLOSURE_LIST *flat = decoded ? Build(list) : nullptr;
    if (flat == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to transfer list info from read buffer", TLIBC_SRC_FILE, __LINE__);
        if (!decoded) TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    *ppFlat = flat;
    return 0;
}

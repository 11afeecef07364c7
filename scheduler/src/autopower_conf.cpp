// The power schedule file: a section of power-on and one of power-off
// entries, one packed decimal value per line.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "terv_autopower.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"

namespace {

// Reads and rewrites the two sections of the power schedule file, with each entry packed into one
// decimal number. Reading scans for the section's header, then unpacks lines until the next
// header. Setting one section first reads the other through the same reader, then writes both to a
// new file, so the sections survive each other's changes.
constexpr int kShift[] = {24, 16, 8, 0};
// Indexed like kShift: enabled, weekdays, hour, minute. An active entry for Monday to Friday (62)
// at 7:30 is 1<<24 | 62<<16 | 7<<8 | 30 = 20842270.
constexpr int32_t kMask[] = {1, 127, 31, 63};

const char *SectionName(int off)
{
    return off ? TERV_AUTOPOWER_SECTION_OFF : TERV_AUTOPOWER_SECTION_ON;
}

TERV_AUTOPOWER_SCHED Unpacked(int32_t value)
{
    // The order must match the members of TERV_AUTOPOWER_SCHED.
    return {TERVAutoPowerSchedUnpack(value, 0), TERVAutoPowerSchedUnpack(value, 1), TERVAutoPowerSchedUnpack(value, 2),
            TERVAutoPowerSchedUnpack(value, 3)};
}

// One line at a time, of any length.
struct Line : tlibc::Slot<char, free> {
    size_t cap = 0;
    // getline may move the buffer as it grows, so a pointer into an earlier line does not outlive
    // the next call. It gives -1 both at the end and on an error; callers tell them apart with
    // ferror.
    ssize_t Read(FILE *fp) { return getline(&p, &cap, fp); }
};

int Fail(int code)
{
    TLIBC_ERR_SET(code);
    return -1;
}

}  // namespace

int8_t TERVAutoPowerSchedUnpack(int32_t value, int index)
{
    if (index < 0 || index > 3) return 0;
    // The cast drops the fields above: 20842270 >> 16 is 318, whose low byte is 62. kMask is not
    // applied here.
    return static_cast<int8_t>(static_cast<uint32_t>(value) >> kShift[index]);
}

int32_t TERVAutoPowerSchedPackField(int32_t *pValue, int index, int field)
{
    if (pValue == nullptr) return 0;
    if (index < 0 || index > 3) return *pValue;
    uint32_t mask = static_cast<uint32_t>(kMask[index]) << kShift[index];
    // A field too large wraps rather than being clamped: minute 75 is kept as 11.
    uint32_t bits = static_cast<uint32_t>(static_cast<int8_t>(field) & kMask[index]) << kShift[index];
    *pValue = static_cast<int32_t>((static_cast<uint32_t>(*pValue) & ~mask) | bits);
    return *pValue;
}

void TERVAutoPowerConfSectionWrite(FILE *fp, int off, int count, const TERV_AUTOPOWER_SCHED *pEntries)
{
    if (fp == nullptr) return;
    // Written even without entries, so that a later read finds an empty section instead of a
    // missing one.
    fprintf(fp, "[%s]\n", SectionName(off));
    for (int i = 0; pEntries != nullptr && i < count; ++i) {
        int32_t value = 0;
        TERVAutoPowerSchedPackField(&value, 0, pEntries[i].enabled);
        TERVAutoPowerSchedPackField(&value, 1, pEntries[i].weekdays);
        TERVAutoPowerSchedPackField(&value, 2, pEntries[i].hour);
        TERVAutoPowerSchedPackField(&value, 3, pEntries[i].minute);
        fprintf(fp, "%d\n", value);
    }
}

int TERVAutoPowerConfGet(int off, int max, TERV_AUTOPOWER_SCHED *pEntries)
{
    if (!TLIBC_ARG_CHECK(0 <= max) || !TLIBC_ARG_CHECK(0 == max || NULL != pEntries)) return -1;
    tlibc::File fp(fopen(TERV_AUTOPOWER_CONF_FILE, "r"));
    if (!fp) return errno == ENOENT ? 0 : Fail(TLIBC_ERR_OPEN_FAILED);

    Line line;
    ssize_t n;
    bool inSection = false;
    while (!inSection && (n = line.Read(fp.get())) > 0) {
        inSection = TLIBCFileMatchSection(line.p, static_cast<int>(n), SectionName(off)) == 1;
    }
    // A read that fails is no missing section: the setter must not take
    // the entries for none.
    if (ferror(fp.get())) return Fail(TLIBC_ERR_READ_FAILED);
    if (!inSection) return Fail(TLIBC_ERR_SECTION_NOT_FOUND);
    int count = 0;
    // The count is tested before reading, so a full array ends the loop without taking another
    // line.
    while (count < max && line.Read(fp.get()) > 0 && line.p[0] != '[') {
        // Packed values use bits 0 to 24 and are never negative, so an entry line starts with a
        // digit; others are skipped.
        if (!isdigit(static_cast<unsigned char>(line.p[0]))) continue;
        pEntries[count++] = Unpacked(static_cast<int32_t>(strtoul(line.p, nullptr, 10)));
    }
    if (ferror(fp.get())) return Fail(TLIBC_ERR_READ_FAILED);
    return count;
}

int TERVAutoPowerConfSet(int off, int count, const TERV_AUTOPOWER_SCHED *pEntries)
{
    if (!TLIBC_ARG_CHECK(0 <= count) || !TLIBC_ARG_CHECK(0 == count || NULL != pEntries)) return -1;
    TERV_AUTOPOWER_SCHED kept[TERV_AUTOPOWER_MAX_ENTRIES];
    int nKept = TERVAutoPowerConfGet(!off, TERV_AUTOPOWER_MAX_ENTRIES, kept);
    // A missing file already gave 0; of the failures, only a missing section counts as no entries.
    if (nKept < 0 && TLIBCErrGet() != TLIBC_ERR_SECTION_NOT_FOUND) return -1;
    if (nKept < 0) nKept = 0;

    // The new file is written beside the old one and renamed over it, so a
    // failure anywhere leaves the old file whole.
    tlibc::FileRewrite rw(TERV_AUTOPOWER_CONF_FILE);
    struct stat st;
    if (stat(TERV_AUTOPOWER_CONF_FILE, &st) == 0) {
        // The new file replaces the old one, so owner and mode are carried over; the mask strips
        // the file type, 0100644 becoming 0644.
        rw.SetOwnerAndMode(st.st_uid, st.st_gid, st.st_mode & 07777);
    } else {
        rw.SetOwnerAndMode(getuid(), getgid(), 0644);
    }
    if (!rw.Begin()) return -1;
    // Power-on entries go first whichever section is being replaced.
    const TERV_AUTOPOWER_SCHED *on = off ? kept : pEntries;
    const TERV_AUTOPOWER_SCHED *offEntries = off ? pEntries : kept;
    int nOn = off ? nKept : count;
    int nOff = off ? count : nKept;
    TERVAutoPowerConfSectionWrite(rw.Out(), 0, nOn, on);
    TERVAutoPowerConfSectionWrite(rw.Out(), 1, nOff, offEntries);
    // The section writer does not report failed prints; the stream's error flag keeps them, so one
    // test before the commit covers both sections.
    if (ferror(rw.Out())) return Fail(TLIBC_ERR_WRITE_FAILED);
    if (!rw.Commit()) return -1;
    return nOn + nOff;
}

// Converting the old event log record files into the text logs.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tlibc_byte_order.h"
#include "tlibc_err.h"
#include "tlibc_event_log.h"
#include "tlibc_file_util.h"
#include "tlibc_line_reader.h"
#include "tlibc_raii.h"
#include "updt_event_log_convert.h"

using tlibc::GetLe16;
using tlibc::GetLe32;

namespace {

constexpr const char *kNewDir = "/var/log/tervlog";
// The old logs, converted in this order.
constexpr const char *kLogNames[] = {"tervsys", "tervconn", "tervbackup", "tervcopy", "tervnetbkp", "tervsur"};

constexpr long kRingStart = 16;    // the record area follows the file's header
constexpr size_t kBodyHeader = 22;  // level, time, six text lengths, event

const char *LevelName(unsigned level)
{
    if (level == 3) return "err";
    if (level == 2) return "warning";
    return "info";
}

enum class Record { kRead, kEnd, kTruncated };

// Reads the record at the stream's position into the buffer. kEnd for a
// length of 0 or 1 or no length field left, kTruncated when the body is cut.
Record ReadRecord(FILE *in, std::vector<unsigned char> &body)
{
    unsigned char len[2];
    if (fread(len, 1, sizeof len, in) != sizeof len) return Record::kEnd;
    const uint16_t length = GetLe16(len);
    if (length < 2) return Record::kEnd;
    body.resize(length - 2u);
    if (!body.empty() && fread(body.data(), 1, body.size(), in) != body.size()) return Record::kTruncated;
    return Record::kRead;
}

// Converts the records from the stream's position on while their length
// field begins before `end`.
void ConvertUpTo(FILE *in, FILE *out, long end, std::vector<unsigned char> &body)
{
    while (ftell(in) < end && ReadRecord(in, body) == Record::kRead) {
        UpdateLogConvertFile(out, body.data(), body.size());
    }
}

void ConvertRing(FILE *in, FILE *out)
{
    unsigned char pos[8];
    if (fseek(in, 8, SEEK_SET) != 0 || fread(pos, 1, sizeof pos, in) != sizeof pos) return;
    const long start = GetLe32(pos);
    const long end = GetLe32(pos + 4);
    if (fseek(in, start, SEEK_SET) != 0) return;

    std::vector<unsigned char> body;
    if (end >= start) {
        ConvertUpTo(in, out, end, body);
        return;
    }
    // Wrapped: the oldest records run to the end of the file, the rest
    // start again at the ring's beginning.
    Record r;
    while ((r = ReadRecord(in, body)) == Record::kRead) UpdateLogConvertFile(out, body.data(), body.size());
    if (r == Record::kTruncated) return;
    if (end != kRingStart && fseek(in, kRingStart, SEEK_SET) == 0) ConvertUpTo(in, out, end, body);
}

}  // namespace

int UpdateLogConvertFile(FILE *pOut, const unsigned char *pRecord, size_t cbRecord)
{
    if (pOut == nullptr || pRecord == nullptr || cbRecord < kBodyHeader) return 0;
    const unsigned level = GetLe16(pRecord);
    const time_t when = static_cast<time_t>(GetLe32(pRecord + 2));
    const uint32_t event = GetLe32(pRecord + 10);
    // The first text, the user name and details 1 to 4, back to back.
    const size_t lengths[6] = {GetLe16(pRecord + 6),  GetLe16(pRecord + 8),  GetLe16(pRecord + 14),
                               GetLe16(pRecord + 16), GetLe16(pRecord + 18), GetLe16(pRecord + 20)};
    size_t total = 0;
    for (size_t len : lengths) total += len;
    if (total > cbRecord - kBodyHeader) return 0;

    std::string texts[6];
    const unsigned char *p = pRecord + kBodyHeader;
    for (int i = 0; i < 6; ++i) {
        texts[i].assign(reinterpret_cast<const char *>(p), lengths[i]);
        p += lengths[i];
    }
    char *sentence = TERVLogEventTextGet(event, "enu", texts[2].c_str(), texts[3].c_str(), texts[4].c_str(),
                                         texts[5].c_str());
    if (sentence != nullptr && sentence[0] != '\0') {
        fprintf(pOut, "%s\t%s\t%s:\t%s\n", LevelName(level), TERVLogTimeStr(when), texts[1].c_str(), sentence);
    }
    free(sentence);
    return 0;
}

int UpdateSyslogToLogDir(void)
{
    if (mkdir(kNewDir, 0700) != 0 && !(errno == EEXIST && TLIBCFileCheckDir(kNewDir))) return -1;

    int result = 0;
    for (const char *name : kLogNames) {
        char oldPath[128];
        char newPath[128];
        snprintf(oldPath, sizeof oldPath, "/var/log/%s.log", name);
        snprintf(newPath, sizeof newPath, "/var/log/tervlog/%s.log", name);
        if (access(oldPath, F_OK) != 0) continue;
        syslog(LOG_ERR, "%s:%d Log Convert %s to %s", TLIBC_SRC_FILE, __LINE__, oldPath, newPath);

        // An old log that could not be converted is kept: removing it would
        // lose the events it holds. One that is no regular file (a FIFO) is
        // neither waited on nor converted.
        tlibc::File in = tlibc::OpenToRead(oldPath);
        const int inError = errno;
        if (!in && inError == EINVAL) {
            syslog(LOG_ERR, "%s:%d %s is not a regular file", TLIBC_SRC_FILE, __LINE__, oldPath);
            result = -1;
            continue;
        }
        tlibc::File out(fopen(newPath, "w+e"));
        if (!out) {
            syslog(LOG_ERR, "%s:%d output log file open failed [%d]", TLIBC_SRC_FILE, __LINE__, errno);
            continue;
        }
        if (!in) {
            syslog(LOG_ERR, "%s:%d input log file open failed [%d]", TLIBC_SRC_FILE, __LINE__, inError);
            continue;
        }
        ConvertRing(in.get(), out.get());
        in.reset();
        // A new log cut short by a full disk must not cost the old one.
        const bool writeFailed = ferror(out.get()) != 0;
        if (fclose(out.release()) != 0 || writeFailed) {
            syslog(LOG_ERR, "%s:%d output log file write failed [%d]", TLIBC_SRC_FILE, __LINE__, errno);
            continue;
        }
        unlink(oldPath);
    }
    return result;
}

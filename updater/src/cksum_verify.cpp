// Verifying boot images against their checksum file, through the platform's checksum tool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "updt_cksum.h"
#include "tlibc_tmp_names.h"

namespace {

constexpr const char *kToolOutput = TLIBC_TMP_CKSUM_OUT;
constexpr const char *kCksumTool = "/usr/bin/cksum";
constexpr const char *kEcho = "/bin/echo";
constexpr std::string_view kTagWord = "Tervcksum";
// Each read of the list takes at most 511 characters.
constexpr int kLineBuffer = 512;
constexpr size_t kNumberWordMax = 15;
constexpr size_t kNameWordMax = 255;

// Files that have no content to sample.
struct FixedSum {
    long position;
    long sample;
};
constexpr FixedSum kBlockDevice{117, 2552};
constexpr FixedSum kCharDevice{130, 1814};
constexpr FixedSum kFifo{51, 1824};
constexpr FixedSum kEmptyFile{0, 2767};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

void SkipBlanks(std::string_view &rest)
{
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
}

// The next word: leading blanks skipped, ended by a blank, a newline or the
// end of the line. Empty when the line has no more words.
std::string_view NextWord(std::string_view &rest)
{
    SkipBlanks(rest);
    size_t len = 0;
    while (len < rest.size() && !IsBlank(rest[len]) && rest[len] != '\n') ++len;
    std::string_view word = rest.substr(0, len);
    rest.remove_prefix(len);
    return word;
}

long ToNumber(std::string_view word)
{
    std::string text(word);
    return strtol(text.c_str(), nullptr, 10);
}

// The sums are 32-bit signed: compare them after wrapping to 32 bits.
int32_t Wrap32(uint32_t sum)
{
    return static_cast<int32_t>(sum);
}

struct Entry {
    std::string_view cksum, size, name, code, sample;
};

bool ParseEntry(std::string_view rest, Entry &e)
{
    std::string_view *words[] = {&e.cksum, &e.size, &e.name, &e.code, &e.sample};
    for (std::string_view *word : words) {
        *word = NextWord(rest);
        size_t max = word == &e.name ? kNameWordMax : kNumberWordMax;
        if (word->empty() || word->size() > max) return false;
    }
    return true;
}

// Checks a tag line (after its "#") against the running sums.
bool TagMatches(std::string_view rest, const uint32_t (&sums)[3])
{
    if (NextWord(rest) != kTagWord) return false;
    for (uint32_t sum : sums) {
        std::string_view word = NextWord(rest);
        if (word.empty()) return false;
        if (Wrap32(static_cast<uint32_t>(ToNumber(word))) != Wrap32(sum)) return false;
    }
    return true;
}

// Runs a program (no shell, so a file name is never read as shell text) with
// its standard output in the tool output file; true when it exits with 0.
// Everyone may write in "/tmp": the output goes to a private file that then
// replaces the tool output file, so nothing planted at its name is written
// through or waited on.
bool RunToToolOutput(const std::vector<std::string> &args)
{
    tlibc::PrivateFile out(kToolOutput);
    if (!out.Made() || fchmod(out.Fd(), 0644) != 0) return false;
    TLIBC_RUN run;
    run.argv = args;
    run.asCaller = true;
    run.out.mode = TLIBC_RUN_CAPTURE;
    run.err.mode = TLIBC_RUN_INHERIT;
    const int status = TLIBCProcRun(&run);
    if (!run.started) return false;
    if (!tlibc::WriteAll(out.Fd(), run.out.captured)) return false;
    return out.MoveTo(kToolOutput) && status == 0;
}

// Puts the tool's answer for one listed file into the tool output file.
bool ProduceToolOutput(const std::string &path, const struct stat &st)
{
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return RunToToolOutput({kEcho, "0 0"});
    if (S_ISLNK(st.st_mode)) return RunToToolOutput({kEcho, "0 " + std::to_string(static_cast<long>(st.st_size))});
    return RunToToolOutput({kCksumTool, "-o", "3", path});
}

// Sums the (at most four) bytes at the position, moved back when fewer than
// four bytes follow it.
int SampleRegularFile(const char *szPath, long size, long &position, long &sample)
{
    tlibc::Fd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return TLIBC_ERR_OPEN_FAILED;
    if (size - position < 4) {
        if (position > 3) position -= 4;
        else position = size > 3 ? size - 4 : 0;
    }
    if (lseek(fd.get(), position, SEEK_SET) < 0) return TLIBC_ERR_SEEK_FAILED;
    unsigned char bytes[4] = {0, 0, 0, 0};
    ssize_t want = size < 4 ? size : 4;
    ssize_t got;
    do {
        got = read(fd.get(), bytes, static_cast<size_t>(want));
    } while (got < 0 && errno == EINTR);
    if (got != want) return TLIBC_ERR_READ_FAILED;
    sample = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    return 0;
}

// The first two words of the tool's output, or why there are none.
struct ToolAnswer {
    int rc = 0;
    std::string cksum, size;
};

ToolAnswer ReadToolAnswer()
{
    ToolAnswer answer;
    tlibc::File fp(fopen(kToolOutput, "r"));
    if (!fp) {
        answer.rc = TLIBC_ERR_OPEN_FAILED;
        return answer;
    }
    char line[kLineBuffer];
    if (fgets(line, sizeof line, fp.get()) == nullptr) {
        answer.rc = TLIBC_ERR_CHECKSUM_MISMATCH;
        return answer;
    }
    std::string_view rest(line);
    std::string_view cksum = NextWord(rest);
    std::string_view size = NextWord(rest);
    if (cksum.empty() || cksum.size() > kNumberWordMax || size.size() > kNumberWordMax) {
        answer.rc = TLIBC_ERR_CHECKSUM_MISMATCH;
        return answer;
    }
    answer.cksum = cksum;
    answer.size = size;
    return answer;
}

int Compare(const ToolAnswer &answer, std::string_view cksum, std::string_view size)
{
    if (answer.rc != 0) return answer.rc;
    return answer.cksum == cksum && answer.size == size ? 0 : TLIBC_ERR_CHECKSUM_MISMATCH;
}

}  // namespace

int TERVCksumFileSum(const char *szPath, long *pPosition, long *pSample, long *pSize)
{
    if (szPath == nullptr || pPosition == nullptr || pSample == nullptr || pSize == nullptr)
        return TLIBC_ERR_BAD_PARAMETER;
    struct stat st;
    if (lstat(szPath, &st) != 0) return TLIBC_ERR_STAT_FAILED;

    long size = 0;
    FixedSum sum{0, 0};
    if (S_ISBLK(st.st_mode)) sum = kBlockDevice;
    else if (S_ISCHR(st.st_mode)) sum = kCharDevice;
    else if (S_ISFIFO(st.st_mode)) sum = kFifo;
    else if (st.st_size == 0) sum = kEmptyFile;
    else {
        size = st.st_size;
        if (*pPosition < 0) sum.position = random() % size;
        else sum.position = *pPosition - static_cast<int32_t>(size);
        if (sum.position < 0) return TLIBC_ERR_BAD_SAMPLE_POSITION;
        if (S_ISLNK(st.st_mode)) {
            sum.sample = sum.position;
        } else {
            int rc = SampleRegularFile(szPath, size, sum.position, sum.sample);
            if (rc != 0) return rc;
        }
    }
    *pPosition = sum.position;
    *pSample = sum.sample;
    *pSize = size;
    return 0;
}

int TERVCksumResultCompare(const char *szCksum, const char *szSize)
{
    if (szCksum == nullptr || szSize == nullptr) return TLIBC_ERR_BAD_PARAMETER;
    return Compare(ReadToolAnswer(), szCksum, szSize);
}

int TERVCksumDirVerify(const char *szDir, int blTagRequired)
{
    if (szDir == nullptr || *szDir == '\0') return TLIBC_ERR_BAD_FORMAT_ARG;
    const std::string dir(szDir);
    tlibc::File fp(fopen((dir + "/" + UPDT_CKSUM_LIST).c_str(), "r"));
    if (!fp) return TLIBC_ERR_OPEN_FAILED;

    // Sizes, position codes and samples of the entries so far.
    uint32_t sums[3] = {0, 0, 0};
    // A list may name one file on many lines, or by many names: the tool
    // reads each file once, so that the work grows with the files and not
    // with the lines times their size.
    std::map<std::pair<dev_t, ino_t>, ToolAnswer> answers;
    bool tagFound = false;
    int verified = 0;
    char line[kLineBuffer];
    while (fgets(line, sizeof line, fp.get()) != nullptr) {
        std::string_view rest(line);
        SkipBlanks(rest);
        if (!rest.empty() && rest.front() == '#') {
            rest.remove_prefix(1);
            if (!TagMatches(rest, sums)) return TLIBC_ERR_CHECKSUM_MISMATCH;
            tagFound = true;
            break;
        }
        Entry e;
        if (!ParseEntry(rest, e)) return TLIBC_ERR_CHECKSUM_MISMATCH;

        const std::string path = dir + "/" + std::string(e.name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return TLIBC_ERR_STAT_FAILED;
        auto answer = answers.find({st.st_dev, st.st_ino});
        if (answer == answers.end()) {
            if (!ProduceToolOutput(path, st)) return TLIBC_ERR_SYSTEM_FAILED;
            answer = answers.emplace(std::make_pair(st.st_dev, st.st_ino), ReadToolAnswer()).first;
        }

        long position = ToNumber(e.code);
        long sample = 0, size = 0;
        int rc = TERVCksumFileSum(path.c_str(), &position, &sample, &size);
        if (rc != 0) return rc;
        if (ToNumber(e.sample) != sample || ToNumber(e.size) != size) return TLIBC_ERR_CHECKSUM_MISMATCH;
        rc = Compare(answer->second, e.cksum, e.size);
        if (rc != 0) return rc;

        sums[0] += static_cast<uint32_t>(size);
        sums[1] += static_cast<uint32_t>(ToNumber(e.code));
        sums[2] += static_cast<uint32_t>(sample);
        ++verified;
    }
    if (blTagRequired && !tagFound) return TLIBC_ERR_CHECKSUM_MISMATCH;
    if (verified == 0) return TLIBC_ERR_CHECKSUM_MISMATCH;
    return 0;
}

int TERVCksumCheck(const char *szDir)
{
    if (szDir == nullptr || *szDir == '\0') return TLIBC_ERR_BAD_FORMAT_ARG;
    return TERVCksumDirVerify(szDir, 0);
}

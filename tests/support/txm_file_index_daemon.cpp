// The stand-in file-index daemon: notices recorded and answered from a script.
#include "txm_file_index_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "txm_test.h"

namespace txmtest {

namespace {

constexpr const char *kSocket = "/tmp/fileindexd.sck";
constexpr const char *kJournal = "/run/sandbox/fileindexd.notices";
constexpr size_t kNoticeSize = 500;

// Reads until `size` bytes came or the caller closed.
std::string ReadNotice(int fd)
{
    std::string bytes(kNoticeSize, '\0');
    size_t got = 0;
    while (got < kNoticeSize) {
        ssize_t n = read(fd, bytes.data() + got, kNoticeSize - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

[[noreturn]] void Serve(int listener, const std::vector<FileIndexAnswer> &answers)
{
    for (size_t served = 0;; ++served) {
        int conn = accept(listener, nullptr, nullptr);
        if (conn < 0) continue;
        std::string bytes = ReadNotice(conn);
        // Recorded before the answer, so the caller finds it once answered.
        int journal = open(kJournal, O_WRONLY | O_APPEND | O_CREAT, 0600);
        uint32_t len = bytes.size();
        if (journal >= 0) {
            (void)!write(journal, &len, sizeof len);
            (void)!write(journal, bytes.data(), bytes.size());
            close(journal);
        }
        FileIndexAnswer answer = answers[std::min(served, answers.size() - 1)];
        if (answer == FileIndexAnswer::kSilent) continue;  // the descriptor stays open
        if (answer != FileIndexAnswer::kClose) {
            int32_t value = answer == FileIndexAnswer::kOk ? 0 : -1;
            (void)!write(conn, &value, sizeof value);
        }
        close(conn);
    }
}

}  // namespace

StandInFileIndexDaemon::StandInFileIndexDaemon(std::vector<FileIndexAnswer> answers)
{
    if (!InSandbox()) throw std::runtime_error("the file-index stand-in runs only in the sandbox");
    if (answers.empty()) answers.push_back(FileIndexAnswer::kOk);
    unlink(kSocket);
    unlink(kJournal);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0) throw std::runtime_error("socket: " + std::string(strerror(errno)));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, kSocket);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0) {
        std::string why = strerror(errno);
        close(listener);
        throw std::runtime_error(std::string("cannot listen on ") + kSocket + ": " + why);
    }
    pid_ = fork();
    if (pid_ < 0) {
        close(listener);
        throw std::runtime_error("fork: " + std::string(strerror(errno)));
    }
    if (pid_ == 0) Serve(listener, answers);
    close(listener);
}

StandInFileIndexDaemon::~StandInFileIndexDaemon()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(kSocket);
}

std::vector<FileIndexNotice> StandInFileIndexDaemon::Notices() const
{
    std::vector<FileIndexNotice> notices;
    std::string journal = ReadFileOr(kJournal, "");
    for (size_t at = 0; at + sizeof(uint32_t) <= journal.size();) {
        uint32_t len;
        memcpy(&len, journal.data() + at, sizeof len);
        at += sizeof len;
        FileIndexNotice notice;
        notice.bytes = journal.substr(at, len);
        at += len;
        if (notice.bytes.size() >= 4) memcpy(&notice.event, notice.bytes.data(), 4);
        if (notice.bytes.size() > 4) notice.name = notice.bytes.c_str() + 4;
        notices.push_back(std::move(notice));
    }
    return notices;
}

}  // namespace txmtest

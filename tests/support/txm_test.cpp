// Helpers for tests in the sandbox root: files, mounts, full file systems, other users, tools, waiting.
#include "txm_test.h"
#include "txm_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace txmtest {
namespace {

// These paths form two channels. What is sent to kSyslogSocket is expected in kSyslogCapture, and
// what is written to kInstallFlag in kInstallFlagRecord. The readers below send a marker in at one
// end and wait for it at the other, so a recorder that lags does not lose them earlier entries.
constexpr const char *kSyslogCapture = "/run/sandbox/syslog";
constexpr const char *kSyslogSocket = "/dev/log";
constexpr const char *kInstallFlag = "/proc/sys/kernel/terv_install_flag";
constexpr const char *kInstallFlagRecord = "/run/sandbox/install_flag";

// The reason comes from errno at the moment of the call, so a caller either calls right after the
// failing step or sets errno itself, as ReadFile does. With errno 0 the text stands alone.
[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + (errno ? std::string(": ") + strerror(errno) : std::string()));
}

// Waits until `done` holds, for up to twenty seconds: CI machines run loaded.
template <typename Pred>
bool WaitFor(Pred done)
{
    // 2000 rounds of 10 ms make the twenty seconds; the time spent inside `done` comes on top.
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The process id and the counter make the text differ between processes and between calls, as in
// "txm-sync-syslog-412-3", so a marker left in the capture by an earlier call cannot end a later
// wait. SyslogEntries filters on the fixed front part; change both together.
std::string Marker(const char *kind)
{
    static unsigned counter = 0;
    return std::string("txm-sync-") + kind + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

bool InSandbox()
{
    const char *flag = getenv("TXM_SANDBOX");
    // The variable alone does not count, since it can be set in any shell; the capture file has to
    // be there as well.
    return flag != nullptr && strcmp(flag, "1") == 0 && tlibc::ExistsNoFollow("/run/sandbox/syslog");
}

std::string SourceDir()
{
    return TXM_SOURCE_DIR;
}

std::string BinaryDir()
{
    return TXM_BINARY_DIR;
}

// The mode goes to the last folder alone; parents made on the way get the default mode less the
// umask. The chmod also runs when the folder was there before, so an existing folder takes the
// given mode too.
void MakeDirs(const std::string &path, mode_t mode)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw std::runtime_error("mkdir " + path + ": " + ec.message());
    chmod(path.c_str(), mode);
}

void WriteFile(const std::string &path, std::string_view content, mode_t mode)
{
    fs::path p(path);
    if (p.has_parent_path()) MakeDirs(p.parent_path().string());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) Fail("open " + path);
    size_t done = 0;
    while (done < content.size()) {
        // A write may take fewer bytes than offered, so `done` moves on by what was taken and the
        // loop offers the rest.
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            Fail("write " + path);
        }
        done += static_cast<size_t>(n);
    }
    // The mode given to open is cut by the umask and ignored for a file that already exists;
    // fchmod sets it exactly in both cases.
    fchmod(fd, mode);
    close(fd);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The stream does not promise a useful errno, so a fixed one is set before Fail reads it.
        // Any failure to open is therefore reported as a missing file.
        errno = ENOENT;
        Fail("read " + path);
    }
    std::ostringstream ss;
    // For an empty file this inserts nothing and sets the fail bit of ss, which does no harm:
    // str() still returns "".
    ss << in.rdbuf();
    return ss.str();
}

// A file that goes while it is read (the /proc entry of a process being
// reaped) counts as absent instead of failing the test.
std::string ReadFileOr(const std::string &path, const std::string &otherwise)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return otherwise;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a newline counts, and a closing newline adds no empty line: "a\n\nb\n"
    // gives "a", "" and "b", and an empty text gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Returns the matching lines in their own case, each ended by a newline, or "" when none matches.
// An empty word matches every line.
std::string GrepCaseless(const std::string &text, const std::string &word)
{
    auto lower = [](std::string s) {
        // tolower is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the cast.
        for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string wanted = lower(word);
    std::string out;
    for (const std::string &line : Lines(text)) {
        if (lower(line).find(wanted) != std::string::npos) out += line + "\n";
    }
    return out;
}

// Errors are dropped, so a path that does not exist is fine and one that cannot be removed shows
// up in a later step.
void RemoveAll(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

void MountTmpfs(const std::string &dir, unsigned sizeKiB)
{
    MountTmpfsFrom("txm-small", dir, sizeKiB);
}

void MountTmpfsFrom(const std::string &source, const std::string &dir, unsigned sizeKiB, const std::string &extra)
{
    MakeDirs(dir);
    // A size of 64 with extra "mode=700" gives "size=64k,mode=700". The source name has no effect
    // on a tmpfs but appears as the device in the mount table.
    std::string options = "size=" + std::to_string(sizeKiB) + "k" + (extra.empty() ? "" : "," + extra);
    if (mount(source.c_str(), dir.c_str(), "tmpfs", 0, options.c_str()) != 0) Fail("mount tmpfs at " + dir);
}

ReadOnlyDir::ReadOnlyDir(std::string dir) : dir_(std::move(dir))
{
    // Binding the directory onto itself makes it a mount of its own, so the read-only remount
    // touches this directory and not the whole file system. It takes two calls because the kernel
    // ignores MS_RDONLY on the call that makes a bind mount.
    if (mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        Fail("read-only " + dir_);
    }
}

ReadOnlyDir::~ReadOnlyDir()
{
    // A plain unmount would fail with EBUSY while something below is still open; the detached
    // mount goes away once its last user does.
    umount2(dir_.c_str(), MNT_DETACH);
}

// Fills the file system with one filler file until the kernel reports it full, then cuts that file
// back to leave the wanted room. Removing "/.txm-filler" below the directory gives the space back.
void FillFileSystem(const std::string &dir, unsigned freePages)
{
    std::string filler = dir + "/.txm-filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) Fail("open " + filler);
    static const char block[4096] = {};
    for (;;) {
        ssize_t n = write(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        // ENOSPC is the wanted end. When the last block fits in part, write returns the short
        // count and the next round meets ENOSPC.
        if (n < 0 && errno == ENOSPC) break;
        if (n <= 0) {
            close(fd);
            Fail("fill " + filler);
        }
    }
    struct stat st;
    off_t keep = 0;
    // A filler of 1048576 bytes with freePages 3 is cut to 1048576 - 3 * 4096 = 1036288 bytes. A
    // negative result means that the filler is smaller than the room asked for, which fails below.
    if (fstat(fd, &st) == 0) keep = st.st_size - static_cast<off_t>(freePages) * 4096;
    if (freePages > 0 && (keep < 0 || ftruncate(fd, keep) != 0)) {
        close(fd);
        Fail("free " + std::to_string(freePages) + " pages of " + filler);
    }
    close(fd);
}

// Visits each existing root and then what lies below it, a folder before its contents. The source
// and build trees are left out. lstat is used throughout, so a symbolic link is reported as a link
// and not followed.
void WalkTree(const std::vector<std::string> &roots,
              const std::function<void(const std::string &path, const struct stat &st)> &visit)
{
    std::error_code ec;
    const std::vector<fs::path> trees = {fs::weakly_canonical(SourceDir(), ec), fs::weakly_canonical(BinaryDir(), ec)};
    auto isTree = [&](const fs::path &path) {
        return std::find(trees.begin(), trees.end(), path) != trees.end();
    };
    for (const auto &root : roots) {
        struct stat st;
        if (lstat(root.c_str(), &st) != 0 || isTree(fs::weakly_canonical(root, ec))) continue;
        visit(root, st);
        if (!S_ISDIR(st.st_mode)) continue;
        // An iterator error ends the walk of this root without a failure; the next root starts
        // with a fresh error code.
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode) && isTree(it->path())) {
                // This must come before the increment, which would otherwise step into the folder;
                // `continue` still runs the increment.
                it.disable_recursion_pending();
                continue;
            }
            visit(it->path().string(), st);
        }
    }
}

std::map<std::string, std::string> ReadFiles(const std::vector<std::string> &roots)
{
    std::map<std::string, std::string> files;
    WalkTree(roots, [&](const std::string &path, const struct stat &st) {
        // ReadFile throws when it cannot open a file, so a file that goes between the visit and
        // the read fails the test. A file reached through two overlapping roots is kept once, as
        // the path is the key.
        if (S_ISREG(st.st_mode)) files[path] = ReadFile(path);
    });
    return files;
}

// Maps each path to a text of mode, kind and content, such as "0644 file hello" or "0777 link
// /etc/passwd", so comparing two snapshots shows added, removed and changed entries. Owners and
// times are not part of the text and do not show up.
TreeSnapshot SnapshotTree(const std::vector<std::string> &roots)
{
    TreeSnapshot snapshot;
    auto add = [&](const fs::path &path, const struct stat &st) {
        char mode[8];
        // The mask leaves at most four octal digits, so digits, blank and terminator take six of
        // the eight bytes.
        snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
        std::string entry = mode;
        if (S_ISREG(st.st_mode)) entry += "file " + ReadFile(path.string());
        else if (S_ISLNK(st.st_mode)) entry += "link " + fs::read_symlink(path).string();
        else if (S_ISDIR(st.st_mode)) entry += "dir";
        else entry += "special";
        snapshot[path.string()] = entry;
    };
    for (const auto &root : roots) {
        struct stat rootSt;
        if (lstat(root.c_str(), &rootSt) != 0) continue;
        add(root, rootSt);
        if (!S_ISDIR(rootSt.st_mode)) continue;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            struct stat st;
            if (lstat(it->path().c_str(), &st) != 0) continue;
            // Other file systems mounted below (such as the source and build
            // trees, when they lie under /tmp) are not the root's.
            if (st.st_dev != rootSt.st_dev) {
                // The mount point itself is skipped too, since its st_dev is already that of the
                // mounted file system.
                it.disable_recursion_pending();
                continue;
            }
            add(it->path(), st);
        }
    }
    return snapshot;
}

EffectiveUser::EffectiveUser(uid_t uid)
{
    // seteuid leaves the real and saved ids of a root process at 0, which is what lets the
    // destructor switch back. A failure is kept in ok_ and not thrown.
    ok_ = seteuid(uid) == 0;
}

EffectiveUser::~EffectiveUser()
{
    // Going on as another user would spoil every later test in the process, and a destructor
    // should not throw, so the process ends here.
    if (seteuid(0) != 0) abort();
}

namespace {

// A child's text to its parent.
void SendText(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

// Runs the body in a forked child and returns its text, or nullopt when the time runs out, even if
// part of the text came. The end is seen as end of file on the pipe, so a process started by the
// body that keeps the write end open delays it.
std::optional<std::string> RunInChild(const std::function<std::string()> &body, int seconds)
{
    int out[2];
    if (pipe(out) != 0) Fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        // A process group of its own lets the parent end the child together with what the child
        // started.
        setpgid(0, 0);
        close(out[0]);
        SendText(out[1], body());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run and be flushed twice.
        _exit(0);
    }
    // As long as the parent held this end, read would not report the end of the text.
    close(out[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p = {out[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the remaining time is
        // worked out anew and decides.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<size_t>(n));
        else ended = n == 0 || errno != EINTR;
    }
    close(out[0]);
    int status = 0;
    if (!ended) {
        // The body's own children go with it.
        kill(-pid, SIGKILL);
        // The child may not have reached setpgid yet; then the group does not exist and this
        // second kill is the one that hits.
        kill(pid, SIGKILL);
    }
    waitpid(pid, &status, 0);
    if (!ended) return std::nullopt;
    // The number is the raw wait status, not the exit code: an exit code of 1 reads as 256, a
    // death by SIGKILL as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: ended with status " + std::to_string(status);
    return text;
}

std::string RunAsUser(uid_t uid, gid_t gid, const std::function<std::string()> &body)
{
    return OtherUser(uid, gid, body).Wait();
}

namespace {

// The child's view of its Stop flag.
std::atomic<bool> *g_stop = nullptr;

// False when a step fails.
bool BecomeUser(uid_t uid, gid_t gid)
{
    // The order matters: dropping groups and changing the group id need root, which is gone after
    // setresuid. Setting real, effective and saved ids leaves the child no way back to root.
    return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

}  // namespace

// Reports ready before the body starts, so ok_ tells only whether the user switch worked.
// Capturing the body by reference is enough, because the child runs it inside the delegated
// constructor, while the caller's object still exists in its copied memory.
OtherUser::OtherUser(uid_t uid, gid_t gid, const std::function<std::string()> &body)
    : OtherUser(uid, gid, SaysReady{[&body](const std::function<void(bool)> &ready) {
          ready(true);
          return body();
      }})
{
}

// Forks the child and returns once the child has said whether it is ready or has ended without
// saying so. The text of the body travels on a second pipe, which Wait reads.
OtherUser::OtherUser(uid_t uid, gid_t gid, const SaysReady &body)
{
    // A shared mapping remains the same memory after fork, so a store by the parent in Stop
    // reaches the child; an ordinary variable would be copied.
    void *shared = mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) Fail("mmap");
    stop_ = new (shared) std::atomic<bool>(false);
    int ready[2], out[2];
    // O_CLOEXEC keeps programs run by the body from inheriting the pipes and holding them open
    // after the child has ended.
    if (pipe2(ready, O_CLOEXEC) != 0) Fail("pipe");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        Fail("pipe");
    }
    pid_ = fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) {
        close(ready[0]);
        close(out[0]);
        g_stop = static_cast<std::atomic<bool> *>(stop_);
        int readyOut = ready[1];
        // Said once; the constructor waits for nothing after.
        const auto say = [&readyOut](bool isReady) {
            if (readyOut < 0) return;
            const char c = isReady ? '1' : '0';
            if (write(readyOut, &c, 1) != 1) _exit(1);
            close(readyOut);
            readyOut = -1;
        };
        // The child exits with 0 here so that Wait hands over this text and not a status message.
        if (!BecomeUser(uid, gid)) {
            say(false);
            SendText(out[1], "child: cannot switch user");
            _exit(0);
        }
        std::string text = body.body(say);
        // Covers a body that returned without saying anything; after an earlier call this does
        // nothing.
        say(false);
        SendText(out[1], text);
        _exit(0);
    }
    // With the parent's copies closed, a child that dies early makes the read below return 0, so
    // ok_ becomes false and the constructor does not hang.
    close(ready[1]);
    close(out[1]);
    out_ = out[0];
    char c = '0';
    ssize_t n;
    while ((n = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    ok_ = n == 1 && c == '1';
}

// Repeats the round until Stop and returns how many rounds gave true, as decimal text: five rounds
// of which three succeed give "3". The flag is looked at between rounds, so a round that blocks
// holds up Stop.
OtherUser::OtherUser(uid_t uid, gid_t gid, const Rounds &rounds)
    : OtherUser(uid, gid, [round = rounds.round] {
          unsigned long counted = 0;
          while (!StopAsked()) {
              if (round()) ++counted;
          }
          return std::to_string(counted);
      })
{
}

// After Stop or Wait pid_ is -1 and nothing is killed, which matters because the kernel may have
// given the old number to another process.
OtherUser::~OtherUser()
{
    // A test that ends early does not wait for a child that waits for it.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
    if (stop_ != nullptr) munmap(stop_, sizeof(std::atomic<bool>));
}

bool OtherUser::StopAsked()
{
    // In the test process g_stop is null and the answer is false. Relaxed order is enough because
    // the flag guards no other data.
    return g_stop != nullptr && g_stop->load(std::memory_order_relaxed);
}

// Asks the body to end and returns its text. There is no time limit, so the body has to look at
// StopAsked() and return.
std::string OtherUser::Stop()
{
    static_cast<std::atomic<bool> *>(stop_)->store(true);
    return Wait();
}

std::string OtherUser::Wait()
{
    if (pid_ <= 0) return "child: already waited for";
    std::string text;
    char buf[4096];
    ssize_t n;
    // The pipe is read to its end before waitpid: a child with more text than the pipe holds
    // blocks in write and would not exit while the parent waited for it.
    while ((n = read(out_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    }
    close(out_);
    out_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: ended with status " + std::to_string(status);
    return text;
}

void SetFileTime(const std::string &path, time_t seconds)
{
    // Both the access and the modification time are set, to a whole second.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) Fail("utimensat " + path);
}

// Leaves a socket node at the path with no one listening, since closing the descriptor does not
// remove the node. Returns 0, or -1 with errno set.
int MakeSocketAt(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminator has to fit as well, so on Linux with its 108 bytes the longest path is 107.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const int rc = bind(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    // close may change errno, so the value from bind is saved across it.
    const int err = errno;
    close(s);
    errno = err;
    return rc;
}

// Overwrites the file from its middle page to its end with zeros and returns the number of the
// first zeroed page. With pages of 4096 bytes, a file of 40960 bytes has 10 pages, so bytes 20480
// to 40959 are zeroed and 5 is returned.
unsigned ZeroDbPagesFromMiddle(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("open " + path);
    struct stat st {};
    // The page size stands at byte 20 of the header page.
    uint32_t page = 0;
    // The lower limit on the page size also keeps the division below from dividing by zero.
    if (fstat(fd, &st) != 0 || pread(fd, &page, sizeof page, 20) != static_cast<ssize_t>(sizeof page) || page < 512) {
        close(fd);
        Fail("no database header in " + path);
    }
    const off_t pages = st.st_size / page;
    // Page 0 holds the header and is kept, so a file of two or three pages starts at page 1 and a
    // file of one page is refused below.
    const off_t first = pages / 2 > 0 ? pages / 2 : 1;
    if (first >= pages) {
        close(fd);
        Fail("too few pages in " + path);
    }
    const std::string zeros(static_cast<size_t>(st.st_size - first * page), '\0');
    const bool written = pwrite(fd, zeros.data(), zeros.size(), first * page) == static_cast<ssize_t>(zeros.size());
    close(fd);
    if (!written) Fail("pwrite " + path);
    return static_cast<unsigned>(first);
}

void PlaceTool(const std::string &path, std::string_view script)
{
    WriteFile(path, script, 0755);
}

// The condition is tested before the clock, so it is tried at least once even with zero seconds.
bool WaitUntil(const std::function<bool()> &done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The arguments in cmdline are separated by NUL bytes, which become blanks. A process without a
// command line, such as a kernel thread, is shown by its name in brackets. Terminal, state and
// time are fixed text, so tests can rely on the process id and command alone.
void PlaceProcessListing()
{
    // Read from /proc: the host's ps knows none of the platform's options.
    PlaceTool("/bin/ps",
              "#!/bin/sh\n"
              "echo '  PID TTY      STAT   TIME COMMAND'\n"
              "for d in /proc/[0-9]*; do\n"
              "  cmd=$(tr '\\000' ' ' < \"$d/cmdline\" 2>/dev/null)\n"
              "  [ -n \"$cmd\" ] || cmd=\"[$(cat \"$d/comm\" 2>/dev/null)]\"\n"
              "  echo \"${d#/proc/} ?        S      0:00 $cmd\"\n"
              "done\n");
}

void InstallGetKeyValue()
{
    fs::copy_file(BinaryDir() + "/tools/get_key_value", "/bin/get_key_value", fs::copy_options::overwrite_existing);
    chmod("/bin/get_key_value", 0755);
}

// Runs a program without a shell and without a PATH search, so argv[0] must be a path. The status
// is the exit code, 126 when the working folder cannot be entered, 127 when the program cannot be
// run, or 128 plus the signal that ended it.
RunResult Run(const std::vector<std::string> &argv, const RunOptions &opts)
{
    if (argv.empty()) throw std::invalid_argument("Run: empty argv");
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) Fail("pipe");

    // All strings are stored before pointers to them are taken, because a growing vector moves its
    // strings. Without opts.env the list stays unused and the child inherits the environment.
    std::vector<std::string> envStore;
    if (opts.env) {
        for (const auto &[k, v] : *opts.env) envStore.push_back(k + "=" + v);
    }
    std::vector<char *> args, envp;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies 0, 1 and 2, while the original pipe ends close
        // at the exec.
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // An ignored signal stays ignored across exec, so the default is restored for the program.
        signal(SIGPIPE, SIG_DFL);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
        if (opts.env) execve(args[0], args.data(), envp.data());
        else execv(args[0], args.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult result;
    size_t written = 0;
    int inFd = inPipe[1];
    // Closing at once gives a program that reads its input an immediate end of file.
    if (opts.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeoutSeconds);
    bool outOpen = true, errOpen = true;
    // The loop ends when both outputs are closed, not when the child exits, so a background
    // process that still holds them keeps it going until the deadline.
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The output gathered so far is still returned, and the status becomes 128 + 9 = 137
            // unless the child had already ended by itself.
            kill(pid, SIGKILL);
            break;
        }
        int r = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, opts.input.data() + written, opts.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // Closing after the last byte is what tells the program that its input is
                // complete.
                if (w < 0 || written == opts.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            bool isOut = fds[i].fd == outPipe[0];
            if (got <= 0) {
                (isOut ? outOpen : errOpen) = false;
            } else {
                (isOut ? result.out : result.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    return result;
}

RunResult RunShell(const std::string &command, const RunOptions &opts)
{
    return Run({"/bin/sh", "-c", command}, opts);
}

std::vector<SyslogEntry> SyslogEntries()
{
    // A marker sent now arrives after everything sent before it.
    std::string marker = Marker("syslog");
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, kSyslogSocket, sizeof addr.sun_path - 1);
    std::string datagram = "<15>" + marker;
    if (s < 0 || sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        Fail("syslog marker");
    close(s);
    std::string text;
    if (!WaitFor([&] {
            text = ReadFile(kSyslogCapture);
            return text.find(marker) != std::string::npos;
        }))
        throw std::runtime_error("system log capture did not answer");

    std::vector<SyslogEntry> entries;
    for (const auto &line : Lines(text)) {
        // The fixed front part drops the markers of earlier calls as well as the one just sent.
        if (line.find("txm-sync-syslog-") != std::string::npos) continue;
        SyslogEntry e;
        e.raw = line;
        // Takes the line apart from the left. "<13>Jan  5 10:20:30 cron[42]: job done" gives
        // priority 13, tag "cron" and message "job done", while raw keeps the whole line. A part
        // that is absent is skipped and its field keeps its default.
        std::string rest = line;
        if (rest.size() > 2 && rest[0] == '<') {
            size_t end = rest.find('>');
            if (end != std::string::npos) {
                e.priority = atoi(rest.substr(1, end - 1).c_str());
                rest = rest.substr(end + 1);
            }
        }
        // "Mmm dd hh:mm:ss " time stamp, then "tag[pid]: " or "tag: ".
        if (rest.size() > 16 && rest[3] == ' ' && rest[6] == ' ' && rest[9] == ':' && rest[12] == ':') rest = rest.substr(16);
        size_t colon = rest.find(": ");
        // A tag holds no blank, so "cannot open: busy" stays whole as the message, with an empty
        // tag.
        if (colon != std::string::npos && rest.find(' ') >= colon) {
            e.tag = rest.substr(0, colon);
            size_t bracket = e.tag.find('[');
            if (bracket != std::string::npos) e.tag.resize(bracket);
            rest = rest.substr(colon + 2);
        }
        e.message = rest;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Searches the raw lines, so priority, time stamp and tag can match too.
bool SyslogContains(std::string_view text)
{
    for (const auto &e : SyslogEntries()) {
        if (e.raw.find(text) != std::string::npos) return true;
    }
    return false;
}

// Drops the first word of each message: "a b c" gives "b c". A message without a blank gives "",
// which keeps the positions equal to those of SyslogEntries().
std::vector<std::string> SyslogMessages()
{
    std::vector<std::string> out;
    for (const auto &e : SyslogEntries()) {
        size_t space = e.message.find(' ');
        out.push_back(space == std::string::npos ? std::string() : e.message.substr(space + 1));
    }
    return out;
}

void SyslogClear()
{
    SyslogEntries();  // let everything pending arrive first
    WriteFile(kSyslogCapture, "");
}

// Counts the '?' marks already recorded, writes one more and waits until the count has grown: with
// two there before, it waits for a third. Whatever was recorded ahead of that mark is then in the
// text.
std::vector<std::string> InstallFlagWrites()
{
    std::string before = ReadFile(kInstallFlagRecord);
    size_t markers = static_cast<size_t>(std::count(before.begin(), before.end(), '?'));
    // If the path is a fifo with no reader, O_NONBLOCK makes open fail with ENXIO where it would
    // otherwise hang.
    int fd = open(kInstallFlag, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Fail(std::string("open ") + kInstallFlag);
    if (write(fd, "?", 1) != 1) Fail("install flag marker");
    close(fd);
    std::string text;
    if (!WaitFor([&] {
            text = ReadFile(kInstallFlagRecord);
            return static_cast<size_t>(std::count(text.begin(), text.end(), '?')) > markers;
        }))
        throw std::runtime_error("install flag recorder did not answer");
    std::vector<std::string> writes;
    for (const auto &line : Lines(text)) {
        if (line != "?") writes.push_back(line);
    }
    return writes;
}

namespace {
// Builds a command such as "/sbin/mkfs.ext2 -q -F -d DIR IMAGE 2048k". -F is there because the
// target is not a block device, and -d copies the folder's contents into the new file system. An
// old image is removed first so that nothing of it remains.
void MakeImage(const char *mkfs, const std::string &image, unsigned sizeKiB, const std::string &fromDir)
{
    RemoveAll(image);
    std::vector<std::string> argv = {std::string("/sbin/") + mkfs, "-q", "-F"};
    if (!fromDir.empty()) {
        argv.push_back("-d");
        argv.push_back(fromDir);
    }
    argv.push_back(image);
    argv.push_back(std::to_string(sizeKiB) + "k");
    RunResult r = Run(argv);
    if (r.status != 0) throw std::runtime_error(std::string(mkfs) + " failed: " + r.err);
}
}  // namespace

void MakeExt2Image(const std::string &image, unsigned sizeKiB, const std::string &fromDir)
{
    MakeImage("mkfs.ext2", image, sizeKiB, fromDir);
}

void MakeExt4Image(const std::string &image, unsigned sizeKiB, const std::string &fromDir)
{
    MakeImage("mkfs.ext4", image, sizeKiB, fromDir);
}

// The helper program does the work; what it prints, less the closing newlines, is returned to the
// caller.
std::string AttachBlockDevice(const std::string &node, const std::string &image, bool readOnly)
{
    const char *helpers = getenv("TXM_SANDBOX_HELPERS");
    if (helpers == nullptr) throw std::runtime_error("not in the sandbox");
    std::vector<std::string> argv = {std::string(helpers) + "/txm-sandbox-loop", image, node};
    if (readOnly) argv.push_back("--ro");
    RunResult r = Run(argv);
    if (r.status != 0) throw std::runtime_error("attach " + image + " at " + node + " failed: " + r.err);
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

std::string AttachDisk(const std::string &node, unsigned sizeMiB)
{
    // One MiB is 2048 sectors of 512 bytes, hence the shift by 11: 8 MiB gives 16384 sectors. The
    // cast comes first so that the shift is done in 64 bits.
    return AttachDiskSectors(node, static_cast<uint64_t>(sizeMiB) << 11);
}

std::string AttachDiskSectors(const std::string &node, uint64_t sectors)
{
    // "/dev/sdb" gives "/tmp/disk-sdb.img", so two nodes with the same last name part would share
    // one image path.
    std::string image = "/tmp/disk-" + node.substr(node.rfind('/') + 1) + ".img";
    RemoveAll(image);
    WriteFile(image, "");
    // Growing the empty file by truncate leaves a hole that reads as zeros, so a large disk takes
    // up hardly any space.
    if (truncate(image.c_str(), static_cast<off_t>(sectors * 512)) != 0) {
        throw std::runtime_error("truncate " + image + ": " + strerror(errno));
    }
    return AttachBlockDevice(node, image);
}

void PlaceAbsentDisk(const std::string &node)
{
    // mknod fails with EEXIST on an existing path, so the old node goes first.
    RemoveAll(node);
    if (mknod(node.c_str(), S_IFBLK | 0660, makedev(240, 0)) != 0) {
        throw std::runtime_error("mknod " + node + ": " + strerror(errno));
    }
}

std::string MountedFsType(const std::string &mountPoint)
{
    std::string type;
    for (const auto &line : Lines(ReadFile("/proc/self/mounts"))) {
        std::istringstream fields(line);
        std::string device, point, fsType;
        fields >> device >> point >> fsType;
        // A later line replaces an earlier one, so with stacked mounts the topmost type is
        // returned, and "" when nothing is mounted there.
        if (point == mountPoint) type = fsType;
    }
    return type;
}

// Needs both the folder and its "sub" folder to exist. It stops at the first step that fails and
// leaves behind what was made until then.
bool PlaceUncopiedEntries(const std::string &dir)
{
    if (mkfifo((dir + "/fifo").c_str(), 0666) != 0) return false;
    if (symlink("/etc/passwd", (dir + "/sub/link").c_str()) != 0) return false;
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir + "/sock").c_str());
    const bool bound = bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    // The socket node stays in the folder after the descriptor is closed.
    close(sock);
    return bound;
}

}  // namespace txmtest

// Helpers for tests that run inside the sandbox root.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether a path exists: tlibc::ExistsNoFollow.
#include "tlibc_file_util.h"

namespace txmtest {

// True inside the sandbox launcher's root.
bool InSandbox();

std::string SourceDir();
std::string BinaryDir();

// Files. WriteFile creates missing parent directories.
void WriteFile(const std::string &path, std::string_view content, mode_t mode = 0644);
std::string ReadFile(const std::string &path);
// The file's content, or `otherwise` when there is no such file.
std::string ReadFileOr(const std::string &path, const std::string &otherwise);
// The lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string &text);
// The lines of a text that hold the word in any case, each with its newline,
// as "grep -i" prints them.
std::string GrepCaseless(const std::string &text, const std::string &word);
// Sets the file's access and modification times (utimensat, links
// followed): tests move file times instead of waiting for the clock.
void SetFileTime(const std::string &path, time_t seconds);
void MakeDirs(const std::string &path, mode_t mode = 0755);
void RemoveAll(const std::string &path);
// What a copy leaves out by design, in the folder `dir` (with a folder
// "sub"): a FIFO "fifo", a link "sub/link" to "/etc/passwd", a socket
// "sock". False (errno set) when one cannot be made.
bool PlaceUncopiedEntries(const std::string &dir);
// A UNIX socket bound at the path (and closed again: the entry stays, and
// an open of it fails with ENXIO), as any user can leave one in "/tmp". 0,
// or -1 with errno.
int MakeSocketAt(const std::string &path);
// Zeroes a database file from its middle page on, as a lost write leaves
// it; its size stays. The first zeroed page's number.
unsigned ZeroDbPagesFromMiddle(const std::string &path);

// A tmpfs of sizeKiB at dir (created when missing), gone with the sandbox.
void MountTmpfs(const std::string &dir, unsigned sizeKiB);
// The same with the mount line's source text ("/dev/sdr1") and further
// mount options.
void MountTmpfsFrom(const std::string &source, const std::string &dir, unsigned sizeKiB,
                    const std::string &extra = "");
// While it lives, writes below the directory fail (also for root); reads
// still work.
class ReadOnlyDir {
public:
    explicit ReadOnlyDir(std::string dir);
    ~ReadOnlyDir();
    ReadOnlyDir(const ReadOnlyDir &) = delete;
    ReadOnlyDir &operator=(const ReadOnlyDir &) = delete;

private:
    std::string dir_;
};

// Fills the file system that holds dir until no block is free, so that the
// next write of new data fails with ENOSPC; then frees `freePages` pages
// again.
void FillFileSystem(const std::string &dir, unsigned freePages = 0);

// Every entry below the roots on the root's own file system (the roots
// included; missing ones are left out): path -> permission bits, type and
// content (a file's bytes, a link's target). Two snapshots compare equal
// when nothing there was written.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot SnapshotTree(const std::vector<std::string> &roots);

// Calls `visit` for every entry below each root, the root included (links
// not followed; missing roots are left out), with its lstat. The source and
// build trees are passed over: the sandbox mounts them at their own paths,
// which may lie below "/tmp" or "/var"; mounts a test makes stay in.
void WalkTree(const std::vector<std::string> &roots,
              const std::function<void(const std::string &path, const struct stat &st)> &visit);

// The regular files below each root (as WalkTree walks): path -> content.
std::map<std::string, std::string> ReadFiles(const std::vector<std::string> &roots);

// Acts as another effective user for the scope; root comes back after.
class EffectiveUser {
public:
    explicit EffectiveUser(uid_t uid);
    ~EffectiveUser();
    EffectiveUser(const EffectiveUser &) = delete;
    EffectiveUser &operator=(const EffectiveUser &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Runs the body once as another user (OtherUser) and gives its text back as
// OtherUser::Wait does.
std::string RunAsUser(uid_t uid, gid_t gid, const std::function<std::string()> &body);

// Another local user who acts while the test goes on: a child that becomes
// the user (real, effective and saved ids those given, no supplementary
// groups, so it cannot become root again) and says over a pipe that it did
// before the constructor returns, then runs its work once, or round after
// round until Stop. The object kills and reaps a child not waited for. It is
// forked from the caller's thread, never from a second one, whose fork could
// copy a lock or a tool's pipe that another thread holds at that moment.
class OtherUser {
public:
    // A body that repeats until Stop, counting the rounds that return true.
    struct Rounds {
        std::function<bool()> round;
    };

    // A body that says itself when it is ready, after a first step as the
    // user: ready(true) once that step succeeded, ready(false) when it
    // failed. The constructor returns then, or when the body ended without
    // saying, which counts as not ready.
    struct SaysReady {
        std::function<std::string(const std::function<void(bool)> &ready)> body;
    };

    // Runs the body once; Wait gives its text. A body that loops until the
    // test is done asks StopAsked between its rounds.
    OtherUser(uid_t uid, gid_t gid, const std::function<std::string()> &body);
    // Runs the round until Stop, whose text is then the count of rounds that
    // returned true.
    OtherUser(uid_t uid, gid_t gid, const Rounds &rounds);
    OtherUser(uid_t uid, gid_t gid, const SaysReady &body);
    ~OtherUser();
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

    // Whether the child became the user, and for a SaysReady body whether it
    // said it was ready (when not, its text says so).
    bool ok() const { return ok_; }
    // The body's text, or a text that starts with "child: " when the child
    // could not switch or ended otherwise.
    std::string Wait();
    // Asks the body to end (StopAsked turns true), then Wait.
    std::string Stop();
    // In the child: whether the test has called Stop.
    static bool StopAsked();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool ok_ = false;
    void *stop_ = nullptr;  // a flag shared with the child
};

// Writes an executable stand-in tool (usually a shell script) at a fixed path.
void PlaceTool(const std::string &path, std::string_view script);

// Installs a "/bin/ps" that answers the platform's listing options with the
// sandbox's live processes, one "PID TTY STAT TIME COMMAND" line each.
void PlaceProcessListing();

// Installs the project's key reader as "/bin/get_key_value".
void InstallGetKeyValue();

// A program's end: exit status (or 128 + signal), standard output and error.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;                          // fed to standard input
    std::optional<std::map<std::string, std::string>> env;  // replaces the environment
    std::string cwd;
    int timeoutSeconds = 60;                    // killed with SIGKILL after this
};

RunResult Run(const std::vector<std::string> &argv, const RunOptions &opts = {});
RunResult RunShell(const std::string &command, const RunOptions &opts = {});

// Polls every 50 ms until the condition holds: what a detached process of
// the code under test leaves behind. False after the generous time limit.
bool WaitUntil(const std::function<bool()> &done, int seconds = 60);

// The system log as captured by the sandbox, oldest first. Everything sent
// before the call is included.
struct SyslogEntry {
    int priority = -1;      // facility * 8 + severity
    std::string tag;
    std::string message;
    std::string raw;
};
std::vector<SyslogEntry> SyslogEntries();
bool SyslogContains(std::string_view text);
// The messages alone, oldest first, each without its first word (the
// "file:line " or "function(line): " that the system's lines begin with).
std::vector<std::string> SyslogMessages();
void SyslogClear();

// Every character written to /proc/sys/kernel/terv_install_flag so far, in
// order ("1", "0", ...).
std::vector<std::string> InstallFlagWrites();

// Partition images and loop-backed block nodes.
void MakeExt2Image(const std::string &image, unsigned sizeKiB, const std::string &fromDir = "");
void MakeExt4Image(const std::string &image, unsigned sizeKiB, const std::string &fromDir = "");
// Attaches the image and exposes it as a block node at `node`; returns the
// loop device's name. The device goes away with the sandbox.
std::string AttachBlockDevice(const std::string &node, const std::string &image, bool readOnly = false);
// Disks at the platform's names ("/dev/sdq"): a zero-filled sparse image of
// sizeMiB under /tmp, loop-backed at the node; returns the loop device.
std::string AttachDisk(const std::string &node, unsigned sizeMiB);
// The same with a size in 512-byte sectors.
std::string AttachDiskSectors(const std::string &node, uint64_t sectors);
// A block node with no device behind it (b 240 0): opening it fails with
// ENXIO, as for a disk that has gone.
void PlaceAbsentDisk(const std::string &node);
// The type of the file system mounted at the mount point (the topmost one),
// or "" when nothing is mounted there.
std::string MountedFsType(const std::string &mountPoint);

}  // namespace txmtest

// Another local user who keeps putting entries at a fixed name and taking
// them away again, while root's calls make their own entry there.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "txm_test.h"

namespace txmtest {

// A child as `uid` that, until the object goes, puts in turn his own file
// (holding "theirs"), a link to `target`, a FIFO and a folder at `path`, and
// removes each again at once: whatever root finds there may change between
// any two of its calls.
class RacingUser {
public:
    RacingUser(const std::string &path, const std::string &target, uid_t uid = 65534, gid_t gid = 65534)
        : path_(path), target_(target)
    {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        const char *name = path_.c_str();
        const char *to = target_.c_str();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(ready[0]);
            const bool ok = BecomeUser(uid, gid);
            const char c = ok ? '1' : '0';
            if (write(ready[1], &c, 1) != 1 || !ok) _exit(1);
            close(ready[1]);
            for (unsigned i = 0;; ++i) {
                switch (i % 4) {
                case 0:
                    if (int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666); fd >= 0) {
                        if (write(fd, "theirs", 6) != 6) _exit(1);
                        close(fd);
                    }
                    break;
                case 1:
                    if (symlink(to, name) != 0) {
                    }
                    break;
                case 2:
                    if (mkfifo(name, 0666) != 0) {
                    }
                    break;
                default:
                    if (mkdir(name, 0777) != 0) {
                    }
                    break;
                }
                if (unlink(name) != 0 && rmdir(name) != 0) {
                }
            }
        }
        close(ready[1]);
        char c = '0';
        const bool got = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        if (!got || c != '1') {
            Stop();
            throw std::runtime_error("no racing user for " + path_);
        }
    }
    ~RacingUser() { Stop(); }
    RacingUser(const RacingUser &) = delete;
    RacingUser &operator=(const RacingUser &) = delete;

    void Stop()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string path_;
    std::string target_;
    pid_t pid_ = -1;
};

}  // namespace txmtest

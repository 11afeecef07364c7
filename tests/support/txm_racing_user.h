// Another local user who keeps putting entries at a fixed name and taking
// them away again, while root's calls make their own entry there.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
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
        : user_(uid, gid, OtherUser::Rounds{[path, target, i = 0u]() mutable {
                    const char *name = path.c_str();
                    switch (i++ % 4) {
                    case 0:
                        if (int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666); fd >= 0) {
                            if (write(fd, "theirs", 6) != 6) _exit(1);
                            close(fd);
                        }
                        break;
                    case 1:
                        if (symlink(target.c_str(), name) != 0) {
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
                    return true;
                }})
    {
        if (!user_.ok()) throw std::runtime_error("no racing user for " + path);
    }

private:
    // Killed when the object goes, whatever he has at the name then.
    OtherUser user_;
};

}  // namespace txmtest

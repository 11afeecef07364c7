// Another process that holds a lock until released.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "txm_test.h"

// A child that runs take() and, once it reports success, keeps what it took
// until released; then it exits without giving it back, so whatever the
// kernel frees at exit is freed then. It is root's, or another local user's
// (txmtest::OtherUser) when a user is given.
class HoldingChild {
public:
    HoldingChild(const std::function<bool()> &take, const std::string &what)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            char ok = take() ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char c;
            while (read(release_[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char ok = '0';
        bool got = read(ready[0], &ok, 1) == 1;
        close(ready[0]);
        if (!got || ok != '1') {
            Release();
            throw std::runtime_error("could not take " + what);
        }
    }
    HoldingChild(uid_t uid, gid_t gid, const std::function<bool()> &take, const std::string &what)
        : user_(std::in_place, uid, gid,
                txmtest::OtherUser::SaysReady{[&take](const std::function<void(bool)> &ready) -> std::string {
                    ready(take());
                    for (;;) pause();
                }})
    {
        if (!user_->ok()) {
            Release();
            throw std::runtime_error("could not take " + what);
        }
    }
    ~HoldingChild() { Release(); }
    HoldingChild(const HoldingChild &) = delete;
    HoldingChild &operator=(const HoldingChild &) = delete;

    void Release()
    {
        user_.reset();  // killed and reaped
        if (pid_ <= 0) return;
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    std::optional<txmtest::OtherUser> user_;
};

// An exclusive flock on a file.
class LockHolder : public HoldingChild {
public:
    explicit LockHolder(const std::string &path)
        : HoldingChild(
              [path] {
                  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
                  return fd >= 0 && flock(fd, LOCK_EX) == 0;
              },
              path)
    {
    }
};

// A System V set that another user made first at a key root's programs use:
// one member at `value`, and with `hold` taken once (with undo) by that
// user's process until released.
class ForeignSemaphore : public HoldingChild {
public:
    ForeignSemaphore(key_t key, int value, bool hold, uid_t uid = 65534, gid_t gid = 65534)
        : HoldingChild(
              uid, gid,
              [=] {
                  int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
                  if (id < 0 || semctl(id, 0, SETVAL, value) != 0) return false;
                  sembuf take{0, -1, SEM_UNDO};
                  return !hold || semop(id, &take, 1) == 0;
              },
              "a semaphore of uid " + std::to_string(uid))
    {
    }
};

// Another user who keeps making a set at a key root's programs use, as fast
// as he can, until the object ends: each set root removes is made again at
// once.
class SemaphoreRacer {
public:
    explicit SemaphoreRacer(key_t key, uid_t uid = 65534, gid_t gid = 65534)
        : user_(uid, gid, txmtest::OtherUser::Rounds{[key] { return semget(key, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0; }})
    {
        if (!user_.ok()) throw std::runtime_error("no racing user for a semaphore key");
    }

private:
    txmtest::OtherUser user_;
};

// Removes whatever set stands at the key, as a boot would.
inline void RemoveSemAt(key_t key)
{
    const int id = semget(key, 1, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
}

// Owner, creator, mode and value of the set at a key; uid -1 when there is none.
struct SemAt {
    explicit SemAt(key_t key)
    {
        const int id = semget(key, 1, 0);
        semid_ds ds{};
        if (id < 0 || semctl(id, 0, IPC_STAT, &ds) != 0) return;
        uid = static_cast<int>(ds.sem_perm.uid);
        cuid = static_cast<int>(ds.sem_perm.cuid);
        mode = ds.sem_perm.mode & 0777;
        value = semctl(id, 0, GETVAL);
    }
    int uid = -1, cuid = -1;
    unsigned mode = 0;
    int value = -1;
};

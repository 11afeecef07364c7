// Another process that holds a lock until released.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

// A child that runs take() and, once it reports success, keeps what it took
// until released; then it exits without giving it back, so whatever the
// kernel frees at exit is freed then.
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
    ~HoldingChild() { Release(); }
    HoldingChild(const HoldingChild &) = delete;
    HoldingChild &operator=(const HoldingChild &) = delete;

    void Release()
    {
        if (pid_ <= 0) return;
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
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

// Another process that holds an exclusive flock on a file until released.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

class LockHolder {
public:
    explicit LockHolder(const std::string &path)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
            char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? '1' : '0';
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
            throw std::runtime_error("could not lock " + path);
        }
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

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

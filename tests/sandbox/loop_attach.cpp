// Attaches an image file to a free loop device and exposes it as a block node
// at the given path (e.g. /dev/tervboot2). The device is set to clear itself
// on last close, and a keeper process holds it open until the sandbox's PID
// namespace ends, so no loop device outlives the run, even a killed one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
constexpr unsigned kLoopMajor = 7;

int PartShift()
{
    // The launcher saves the host's loop max_part before /sys is replaced.
    const char *env = getenv("TXM_SANDBOX_LOOP_MAX_PART");
    int maxPart = env ? atoi(env) : 0;
    int shift = 0;
    while (maxPart > 0) {
        ++shift;
        maxPart >>= 1;
    }
    return shift;
}
}  // namespace

int main(int argc, char **argv)
{
    bool readOnly = argc == 4 && strcmp(argv[3], "--ro") == 0;
    if (argc != 3 && !readOnly) {
        fprintf(stderr, "usage: %s IMAGE NODE [--ro]\n", argv[0]);
        return 2;
    }
    const char *image = argv[1];
    const char *node = argv[2];
    int imageFd = open(image, (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (imageFd < 0 || ctl < 0) {
        perror(imageFd < 0 ? image : "/dev/loop-control");
        return 1;
    }
    int shift = PartShift();
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = ioctl(ctl, LOOP_CTL_GET_FREE);
        if (n < 0) {
            perror("LOOP_CTL_GET_FREE");
            return 1;
        }
        unlink(node);
        if (mknod(node, S_IFBLK | 0660, makedev(kLoopMajor, static_cast<unsigned>(n) << shift)) != 0) {
            perror(node);
            return 1;
        }
        int dev = open(node, (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (dev < 0) {
            perror(node);
            return 1;
        }
        loop_config cfg{};
        cfg.fd = static_cast<unsigned>(imageFd);
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
        snprintf(reinterpret_cast<char *>(cfg.info.lo_file_name), LO_NAME_SIZE, "txm-sandbox:%s", image);
        if (ioctl(dev, LOOP_CONFIGURE, &cfg) != 0) {
            int err = errno;
            close(dev);
            if (err == EBUSY) continue;  // another sandbox took it first
            fprintf(stderr, "LOOP_CONFIGURE: %s\n", strerror(err));
            unlink(node);
            return 1;
        }
        close(imageFd);
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            for (;;) pause();
        }
        close(dev);
        printf("/dev/loop%d\n", n);
        return 0;
    }
    fprintf(stderr, "no free loop device\n");
    return 1;
}

// Stands in for the platform's install-flag counter: reads everything written
// to the FIFO at the flag's path and records each written character as one
// line, so a test sees the whole sequence of writes. A '?' is a sync marker
// from the test helpers and is recorded as such.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FIFO RECORD_FILE\n", argv[0]);
        return 2;
    }
    // Opened read-write so writers never block and the reader never sees EOF.
    int in = open(argv[1], O_RDWR | O_CLOEXEC);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        perror("install_flag_recorder");
        return 1;
    }
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid > 0) return 0;
    setsid();

    char buf[256];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == '\n' || c == '\r' || c == ' ' || c == '\0') continue;
            char line[2] = {c, '\n'};
            if (write(out, line, 2) < 0) return 1;
        }
    }
}

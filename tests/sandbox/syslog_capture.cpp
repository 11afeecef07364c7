// Binds the sandbox's /dev/log and appends every datagram as one line to a
// capture file. Detaches once the socket is bound, so the launcher can start
// the test knowing no message is lost.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s SOCKET CAPTURE_FILE\n", argv[0]);
        return 2;
    }
    const char *socketPath = argv[1];
    int out = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        perror(argv[2]);
        return 1;
    }
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath);
    unlink(socketPath);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        perror(socketPath);
        return 1;
    }
    chmod(socketPath, 0666);

    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid > 0) return 0;
    setsid();

    static char buf[65536];
    for (;;) {
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        std::string line(buf, static_cast<size_t>(n));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
        // One message per line: inner line breaks are kept visible as "\n".
        std::string escaped;
        for (char c : line) {
            if (c == '\n') escaped += "\\n";
            else if (c != '\0') escaped += c;
        }
        escaped += '\n';
        if (write(out, escaped.data(), escaped.size()) < 0) return 1;
    }
}

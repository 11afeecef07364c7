// Stands in for the local log daemon's stream socket "/var/run/syslog",
// which the event log writes its entries to. Header-only.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace txmtest {

// Entries are taken after the sender is done, since a connection waits in
// the backlog.
class SyslogListener {
public:
    SyslogListener()
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/var/run/syslog");
        unlink(addr.sun_path);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) abort();
    }
    ~SyslogListener()
    {
        close(fd_);
        unlink("/var/run/syslog");
    }
    SyslogListener(const SyslogListener &) = delete;
    SyslogListener &operator=(const SyslogListener &) = delete;

    // Everything one sender wrote before it closed.
    std::string Take()
    {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, 100) != 1) return "(no connection)";
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return "(no connection)";
        std::string data;
        char buf[4096];
        for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
        close(c);
        return data;
    }

private:
    int fd_ = -1;
};

}  // namespace txmtest

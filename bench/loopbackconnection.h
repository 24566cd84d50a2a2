#pragma once
// Loopback connections of the router benchmarks.

// A non-blocking TCP connection to 127.0.0.1:port from 127.0.0.3, an address of its own
// on loopback, so that the master sees it apart from the clients measured beside it.
// The descriptor, still connecting, or -1.

#include <cerrno>
#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace BenchSupport {

// A non-blocking connection to 127.0.0.1:`port` from `from` (host order), connecting.
inline int connectFrom(std::uint32_t from, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0
        || (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int connectFromOtherLoopback(std::uint16_t port) { return connectFrom((127u << 24) | 3u, port); }

// Many connections count against the file limits of this process and of the router,
// which inherits them: both as high as the hard limit allows. The limit now in force.
inline rlim_t raiseFileLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 1024;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_cur;
}

} // namespace BenchSupport

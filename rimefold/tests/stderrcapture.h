#pragma once
// Captures what the process writes to standard error (file descriptor 2) while alive.

#include <QByteArray>

#include <cstdio>
#include <unistd.h>

class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        _file = std::tmpfile();
        _saved = ::dup(2);
        if (_file && _saved >= 0) {
            ::dup2(::fileno(_file), 2);
        }
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        if (_saved >= 0) {
            ::dup2(_saved, 2);
            ::close(_saved);
        }
        if (_file) {
            std::fclose(_file);
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything captured so far.
    QByteArray text() const
    {
        std::fflush(stderr);
        QByteArray all;
        if (!_file) {
            return all;
        }
        const int fd = ::fileno(_file);
        char buffer[4096];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
            if (n <= 0) {
                break;
            }
            all.append(buffer, static_cast<int>(n));
            offset += n;
        }
        return all;
    }

private:
    std::FILE* _file = nullptr;
    int _saved = -1;
};

#pragma once
// What every fuzz target shares: the Qt application its decoders expect, and the seeds
// it writes for its corpus.

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Fuzz {

// A QCoreApplication (QGuiApplication with `gui`, on the offscreen platform) for the
// whole run, created on the first call.
void ensureApplication(bool gui = false);

// With CORVANEL_FUZZ_SEEDS naming a folder, writes each seed there (named by its
// SHA-1) and ends the process; otherwise does nothing. Call from LLVMFuzzerInitialize.
void writeSeedsIfAsked(const std::function<QList<QByteArray>()>& seeds);

// Aborts with `what` on standard error: a decoder gave a wrong result that the sanitizers
// cannot see, and the fuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what);

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

} // namespace Fuzz

namespace Fuzz {

// Reads an input front to back; past its end every read gives zeros. Seeds are written
// in the same order with Writer.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {}
    size_t left() const { return m_size - m_at; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    bool flag() { return byte() & 1; }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    // A 16-bit length, then up to that many bytes.
    std::string blob()
    {
        const size_t n = std::min<size_t>(u16(), left());
        std::string s(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return s;
    }
    std::string rest()
    {
        std::string s(reinterpret_cast<const char*>(m_data + m_at), left());
        m_at = m_size;
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

class Writer
{
public:
    Writer& byte(uint8_t b)
    {
        m_bytes.append(char(b));
        return *this;
    }
    Writer& u16(uint16_t v) { return byte(uint8_t(v)).byte(uint8_t(v >> 8)); }
    Writer& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Writer& blob(const std::string& s)
    {
        u16(uint16_t(s.size()));
        m_bytes.append(s.data(), int(s.size()));
        return *this;
    }
    Writer& raw(const QByteArray& b)
    {
        m_bytes.append(b);
        return *this;
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace Fuzz

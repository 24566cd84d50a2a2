#pragma once
// Byte-level helpers for the wire tests of the platform's value types: a builder for
// expected bytes and encode/decode helpers on a shared communicator.

#include "testsupport/icewire.h"

#include <Ice/Ice.h>

#include <QString>
#include <QUuid>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace qsmwire {

using CorvanelTest::Bytes;

std::shared_ptr<Ice::Communicator> communicator();

// Expected bytes, written the way the Ice 1.1 encoding and the project's Qt mapping do.
class Wire
{
public:
    Wire& byte(int v)
    {
        b.push_back(static_cast<Ice::Byte>(v));
        return *this;
    }
    Wire& bytes(std::initializer_list<int> values)
    {
        for (int v : values)
            byte(v);
        return *this;
    }
    Wire& zeros(int n)
    {
        for (int k = 0; k < n; ++k)
            byte(0);
        return *this;
    }
    Wire& i16(int v) { return little(static_cast<std::uint16_t>(v), 2); }
    Wire& i32(std::int32_t v) { return little(static_cast<std::uint32_t>(v), 4); }
    Wire& i64(std::int64_t v) { return little(static_cast<std::uint64_t>(v), 8); }
    Wire& f64(double v)
    {
        std::uint64_t bits = 0;
        static_assert(sizeof bits == sizeof v);
        std::memcpy(&bits, &v, sizeof v);
        return little(bits, 8);
    }
    Wire& size(std::int32_t n) { return n < 255 ? byte(n) : byte(255).i32(n); }
    // A QString: size in UTF-16 units, then the units little-endian.
    Wire& text(const QString& s)
    {
        size(s.size());
        for (QChar c : s)
            i16(c.unicode());
        return *this;
    }
    // A plain Ice string (type ids): size, then UTF-8.
    Wire& iceString(const std::string& s)
    {
        size(static_cast<std::int32_t>(s.size()));
        for (char c : s)
            byte(static_cast<unsigned char>(c));
        return *this;
    }
    Wire& uuid(const QUuid& id)
    {
        i32(static_cast<std::int32_t>(id.data1)).i16(id.data2).i16(id.data3);
        for (uchar c : id.data4)
            byte(c);
        return *this;
    }
    Wire& append(const Wire& other)
    {
        b.insert(b.end(), other.b.begin(), other.b.end());
        return *this;
    }
    // Wraps the bytes so far in an encapsulation header of encoding 1.1.
    Wire encapsulated() const
    {
        Wire w;
        w.i32(static_cast<std::int32_t>(b.size() + 6)).byte(1).byte(1);
        return w.append(*this);
    }

    Bytes b;

private:
    template<class U>
    Wire& little(U v, int n)
    {
        for (int k = 0; k < n; ++k)
            byte(static_cast<int>((v >> (8 * k)) & 0xFF));
        return *this;
    }
};

// Slice flags of the 1.1 class and exception encoding.
enum SliceFlag { TypeIdString = 0x01, OptionalMembers = 0x04, SliceSize = 0x10, LastSlice = 0x20 };

// A value written outside any encapsulation (structs, sequences, dictionaries).
template<class T>
Bytes encodeRaw(const T& v)
{
    return CorvanelTest::encodeRaw(communicator(), v);
}

template<class T>
T decodeRaw(const Bytes& bytes)
{
    return CorvanelTest::decodeRaw<T>(communicator(), bytes);
}

// A class instance (or anything holding instances) in its own encapsulation, in the
// compact format that the platform's operations use.
template<class T>
Bytes encodeEncaps(const T& v)
{
    return CorvanelTest::encodeEncaps(communicator(), v);
}

template<class T>
T decodeEncaps(const Bytes& bytes)
{
    return CorvanelTest::decodeEncaps<T>(communicator(), bytes);
}

std::string hex(const Bytes& b);

} // namespace qsmwire

#pragma once
// Values written to and read from bytes of the Ice encoding, for the wire tests of every
// library: what a peer sends and what it must accept.

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

namespace CorvanelTest {

using Bytes = std::vector<Ice::Byte>;

// A value written outside any encapsulation (structs, sequences, dictionaries).
template<class T>
Bytes encodeRaw(const std::shared_ptr<Ice::Communicator>& communicator, const T& value)
{
    Ice::OutputStream out(communicator);
    out.write(value);
    return Bytes(out.b.begin(), out.b.end());
}

// Reads one T from all of `bytes`: bytes left over are a test failure.
template<class T>
T decodeRaw(const std::shared_ptr<Ice::Communicator>& communicator, const Bytes& bytes)
{
    Ice::InputStream in(communicator, bytes);
    T value{};
    in.read(value);
    EXPECT_TRUE(in.i == in.b.end()) << "bytes left over: " << (in.b.end() - in.i);
    return value;
}

// One encapsulation whose contents `write` writes, class instances included.
inline Bytes encapsulate(const std::shared_ptr<Ice::Communicator>& communicator,
                         const std::function<void(Ice::OutputStream&)>& write,
                         const Ice::EncodingVersion& encoding = Ice::Encoding_1_1)
{
    Ice::OutputStream out(communicator, encoding);
    out.startEncapsulation(encoding, Ice::FormatType::DefaultFormat);
    write(out);
    out.writePendingValues();
    out.endEncapsulation();
    return Bytes(out.b.begin(), out.b.end());
}

// A value (a class instance, or anything holding instances) in its own encapsulation,
// in the compact format that operations use.
template<class T>
Bytes encodeEncaps(const std::shared_ptr<Ice::Communicator>& communicator, const T& value)
{
    return encapsulate(communicator, [&](Ice::OutputStream& out) { out.write(value); });
}

// Reads one T from an encapsulation that fills all of `bytes`: bytes left over are a
// test failure.
template<class T>
T decodeEncaps(const std::shared_ptr<Ice::Communicator>& communicator, const Bytes& bytes)
{
    Ice::InputStream in(communicator, bytes);
    in.startEncapsulation();
    T value{};
    in.read(value);
    in.readPendingValues();
    in.endEncapsulation();
    EXPECT_TRUE(in.i == in.b.end()) << "bytes left over: " << (in.b.end() - in.i);
    return value;
}

inline QByteArray toQByteArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

} // namespace CorvanelTest

#pragma once
// Wire forms of the Qt types used by every Slice module of the project.
//
// Slice files get these mappings through metadata (see rimefold/QtTypes.ice):
//   ["cpp:type:QString"] string               -> QString, UTF-16 code units as sequence<short>
//   Rimefold::Uuid                            -> QUuid, 16 bytes, no size
//   Rimefold::Bytes                           -> QByteArray, sequence<byte>
//   ["cpp:type:QList<T>"] / ["cpp:type:QVector<T>"] sequence<...>
//   ["cpp:type:QMap<K, V>"] / ["cpp:type:QHash<K, V>"] dictionary<...>
//
// Every reader checks a claimed count against the bytes left before it reserves
// anything, so a short hostile stream cannot make the process allocate. A malformed
// value fails as Ice::UnmarshalOutOfBoundsException with a plain reason and no source
// position: a server sends its text to the peer, whose user may read it.

#include <Ice/InputStream.h>
#include <Ice/LocalException.h>
#include <Ice/OutputStream.h>
#include <Ice/StreamHelpers.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVector>
#include <QtEndian>

#include <string>

namespace Ice {

namespace QtStreamDetail {

[[noreturn]] inline void throwMalformed(const std::string& reason)
{
    throw UnmarshalOutOfBoundsException(nullptr, 0, reason);
}

template<class S>
qint64 bytesLeft(S* stream)
{
    return static_cast<qint64>(stream->b.end() - stream->i);
}

// Ice's own check multiplies in 32 bits and lets counts near 2^31 through; repeat it
// in 64 bits against the bytes actually left, before Ice's, which also bounds what
// nested sequences claim together. The reason names the value (`what`, "a text") and
// what it counts (`unit`, "characters").
template<class S>
Int readCheckedSize(S* stream, int minWireSize, const char* what, const char* unit)
{
    const auto start = stream->i;
    Int n = 0;
    try {
        n = stream->readSize();
    } catch (const UnmarshalOutOfBoundsException&) {
        throwMalformed(std::string(what) + " is cut short before its size");
    }
    const qint64 left = bytesLeft(stream);
    if (static_cast<qint64>(n) * minWireSize > left) {
        throwMalformed(std::string(what) + " announces " + std::to_string(n) + " " + unit + ", but only "
                       + std::to_string(left) + " bytes are left");
    }
    stream->i = start;
    try {
        return stream->readAndCheckSeqSize(minWireSize);
    } catch (const UnmarshalOutOfBoundsException&) {
        throwMalformed(std::string(what) + " of " + std::to_string(n) + " " + unit
                       + " does not fit in what the enclosing lists left");
    }
}

} // namespace QtStreamDetail

// --- QChar: only needed so that an optional QString knows its element size.
template<>
struct StreamableTraits<QChar>
{
    static const StreamHelperCategory helper = StreamHelperCategoryBuiltin;
    static const int minWireSize = 2;
    static const bool fixedLength = true;
};

// --- QString: sequence<short> of UTF-16 code units.
template<>
struct StreamableTraits<QString>
{
    static const StreamHelperCategory helper = StreamHelperCategorySequence;
    static const int minWireSize = 1;
    static const bool fixedLength = false;
};

template<>
struct StreamHelper<QString, StreamHelperCategorySequence>
{
    template<class S>
    static void write(S* stream, const QString& v)
    {
        const auto* units = reinterpret_cast<const Short*>(v.utf16());
        stream->write(units, units + v.size());
    }

    template<class S>
    static void read(S* stream, QString& v)
    {
        const Int n = QtStreamDetail::readCheckedSize(stream, 2, "a text", "characters");
        v.resize(n);
        if (n > 0) {
            qFromLittleEndian<quint16>(&*stream->i, n, v.data());
            stream->i += 2 * static_cast<qint64>(n);
        }
    }
};

// --- QByteArray: sequence<byte>.
template<>
struct StreamableTraits<QByteArray>
{
    static const StreamHelperCategory helper = StreamHelperCategorySequence;
    static const int minWireSize = 1;
    static const bool fixedLength = false;
};

template<>
struct StreamHelper<QByteArray, StreamHelperCategorySequence>
{
    template<class S>
    static void write(S* stream, const QByteArray& v)
    {
        const auto* bytes = reinterpret_cast<const Byte*>(v.constData());
        stream->write(bytes, bytes + v.size());
    }

    template<class S>
    static void read(S* stream, QByteArray& v)
    {
        const Int n = QtStreamDetail::readCheckedSize(stream, 1, "a byte array", "bytes");
        v = QByteArray(reinterpret_cast<const char*>(n > 0 ? &*stream->i : nullptr), n);
        stream->i += n;
    }
};

// A byte container is its own VSize optional: no extra size in front.
template<>
struct StreamOptionalHelper<QByteArray, StreamHelperCategorySequence, false>
{
    static const OptionalFormat optionalFormat = OptionalFormat::VSize;

    template<class S>
    static void write(S* stream, const QByteArray& v)
    {
        stream->write(v);
    }

    template<class S>
    static void read(S* stream, QByteArray& v)
    {
        stream->read(v);
    }
};

// --- QUuid: a 16-byte structure in QUuid's field order, no size in front.
template<>
struct StreamableTraits<QUuid>
{
    static const StreamHelperCategory helper = StreamHelperCategoryStruct;
    static const int minWireSize = 16;
    static const bool fixedLength = true;
};

template<>
struct StreamHelper<QUuid, StreamHelperCategoryStruct>
{
    template<class S>
    static void write(S* stream, const QUuid& v)
    {
        stream->write(static_cast<Int>(v.data1));
        stream->write(static_cast<Short>(v.data2));
        stream->write(static_cast<Short>(v.data3));
        for (uchar b : v.data4) {
            stream->write(static_cast<Byte>(b));
        }
    }

    template<class S>
    static void read(S* stream, QUuid& v)
    {
        if (QtStreamDetail::bytesLeft(stream) < 16) {
            QtStreamDetail::throwMalformed("a UUID is cut short: it needs 16 bytes, "
                                           + std::to_string(QtStreamDetail::bytesLeft(stream)) + " are left");
        }
        Int d1 = 0;
        Short d2 = 0;
        Short d3 = 0;
        stream->read(d1);
        stream->read(d2);
        stream->read(d3);
        v.data1 = static_cast<uint>(d1);
        v.data2 = static_cast<ushort>(d2);
        v.data3 = static_cast<ushort>(d3);
        for (uchar& b : v.data4) {
            Byte x = 0;
            stream->read(x);
            b = x;
        }
    }
};

// --- QList / QVector: size, then each element read in place. Elements are created
// before they are read because Ice patches class instances through the address of
// the element it read them into.
namespace QtStreamDetail {

template<class S, class C>
void writeSequence(S* stream, const C& v)
{
    stream->writeSize(static_cast<Int>(v.size()));
    for (const auto& e : v) {
        stream->write(e);
    }
}

template<class S, class C>
void readSequence(S* stream, C& v)
{
    using E = typename C::value_type;
    const Int n = readCheckedSize(stream, StreamableTraits<E>::minWireSize, "a list", "elements");
    const int first = v.size();
    v.reserve(first + n);
    for (Int k = 0; k < n; ++k) {
        v.append(E());
    }
    for (Int k = 0; k < n; ++k) {
        stream->read(v[first + k]);
    }
}

template<class S, class M>
void writeDictionary(S* stream, const M& v)
{
    stream->writeSize(static_cast<Int>(v.size()));
    for (auto it = v.cbegin(); it != v.cend(); ++it) {
        stream->write(it.key());
        stream->write(it.value());
    }
}

template<class S, class M>
void readDictionary(S* stream, M& v)
{
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    const Int n = readCheckedSize(stream, StreamableTraits<K>::minWireSize + StreamableTraits<V>::minWireSize,
                                  "a dictionary", "entries");
    for (Int k = 0; k < n; ++k) {
        K key{};
        stream->read(key);
        // Read the value in place: the node's address stays valid for instance patching.
        // A repeated key overwrites, so the last value read wins.
        V& slot = v[key];
        slot = V{};
        stream->read(slot);
    }
}

} // namespace QtStreamDetail

template<typename T>
struct StreamHelper<QList<T>, StreamHelperCategorySequence>
{
    template<class S>
    static void write(S* stream, const QList<T>& v)
    {
        QtStreamDetail::writeSequence(stream, v);
    }
    template<class S>
    static void read(S* stream, QList<T>& v)
    {
        QtStreamDetail::readSequence(stream, v);
    }
};

template<typename T>
struct StreamHelper<QVector<T>, StreamHelperCategorySequence>
{
    template<class S>
    static void write(S* stream, const QVector<T>& v)
    {
        QtStreamDetail::writeSequence(stream, v);
    }
    template<class S>
    static void read(S* stream, QVector<T>& v)
    {
        QtStreamDetail::readSequence(stream, v);
    }
};

template<typename K, typename V>
struct StreamHelper<QMap<K, V>, StreamHelperCategoryDictionary>
{
    template<class S>
    static void write(S* stream, const QMap<K, V>& v)
    {
        QtStreamDetail::writeDictionary(stream, v);
    }
    template<class S>
    static void read(S* stream, QMap<K, V>& v)
    {
        QtStreamDetail::readDictionary(stream, v);
    }
};

template<typename K, typename V>
struct StreamHelper<QHash<K, V>, StreamHelperCategoryDictionary>
{
    template<class S>
    static void write(S* stream, const QHash<K, V>& v)
    {
        QtStreamDetail::writeDictionary(stream, v);
    }
    template<class S>
    static void read(S* stream, QHash<K, V>& v)
    {
        QtStreamDetail::readDictionary(stream, v);
    }
};

} // namespace Ice

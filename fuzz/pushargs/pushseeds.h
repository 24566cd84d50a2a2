#pragma once
// The table of every generated Qt signal proxy (written by proxytable.py) and the seeds
// of its pushes: each signal's arguments, default values, as a servant sends them.

#include "rimefold/qrimeobjectproxy.h"

#include <Ice/Ice.h>

#include <QByteArray>
#include <QDataStream>
#include <QMetaMethod>
#include <QVariant>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace PushFuzz {

using SeedMaker = QByteArray (*)(const char* signal, const std::shared_ptr<Ice::Communicator>& communicator);

struct SignalSeed
{
    const char* signal;
    SeedMaker make;
};

struct ProxyRow
{
    const char* name;
    std::function<std::shared_ptr<QRimeObjectProxy>(const std::shared_ptr<Ice::ObjectAdapter>&)> make;
    std::vector<SignalSeed> signalSeeds;
};

const std::vector<ProxyRow>& proxyTable();

template<class T>
struct IsSharedPtr : std::false_type
{};
template<class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type
{};

template<class T>
T defaultValue()
{
    if constexpr (IsSharedPtr<T>::value) {
        return std::make_shared<typename T::element_type>();
    } else {
        return T{};
    }
}

// One argument as the servant's _emit_ function writes it: Slice-typed parameters as an
// Ice encapsulation in a QByteArray (the forward method reads QByteArray there), the
// others as themselves.
template<class A>
QVariant argument(int forwardType, const std::shared_ptr<Ice::Communicator>& communicator)
{
    const A value = defaultValue<A>();
    if constexpr (Ice::StreamableTraits<A>::helper != Ice::StreamHelperCategoryUnknown) {
        if (forwardType == QMetaType::QByteArray && !std::is_same_v<A, QByteArray>) {
            Ice::OutputStream out(communicator);
            out.startEncapsulation();
            out.write(value);
            out.writePendingValues();
            out.endEncapsulation();
            return QByteArray(reinterpret_cast<const char*>(out.b.begin()), static_cast<int>(out.b.size()));
        }
    }
    if constexpr (QMetaTypeId2<A>::Defined) {
        return QVariant::fromValue(value);
    }
    return QVariant();
}

template<class C, class... A>
QByteArray seedFor(const char* signal, const std::shared_ptr<Ice::Communicator>& communicator)
{
    const QMetaObject& meta = C::staticMetaObject;
    const QByteArray forward = QByteArray("_forward_") + signal;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.name() != forward || method.parameterCount() != int(sizeof...(A))) {
            continue;
        }
        QList<QVariant> args;
        int k = 0;
        (args.append(argument<A>(method.parameterType(k++), communicator)), ...);
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(12);
        out << static_cast<qint32>(args.size());
        for (const QVariant& arg : args) {
            out << arg;
        }
        return out.status() == QDataStream::Ok ? payload : QByteArray();
    }
    return QByteArray();
}

} // namespace PushFuzz

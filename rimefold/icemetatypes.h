#pragma once
// Qt meta-type declarations of the Ice types that travel through queued signals.

#include <Ice/Identity.h>
#include <Ice/ObjectAdapterF.h>
#include <IceUtil/Exception.h>

#include <memory>
#include <QMetaType>
#include <QSharedPointer>

Q_DECLARE_METATYPE(QSharedPointer<IceUtil::Exception>)
Q_DECLARE_METATYPE(std::shared_ptr<Ice::ObjectAdapter>)
Q_DECLARE_METATYPE(Ice::Identity)

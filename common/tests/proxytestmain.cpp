// Main of the signal-proxy tests. Its application object catches what escapes an event
// handler, as the framework's application does: a push whose argument cannot be decoded
// throws out of the queued _forward_ call, and the event loop must go on after it.
#include "common/tests/proxytestsupport.h"

#include <Ice/Exception.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <exception>

namespace {

class CatchingApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QCoreApplication::notify(receiver, event);
        } catch (const Ice::Exception& e) {
            ProxyTest::escaped().append(ProxyTest::Escaped{QByteArray::fromStdString(e.ice_id()), e.what()});
        } catch (const std::exception& e) {
            ProxyTest::escaped().append(ProxyTest::Escaped{"std::exception", e.what()});
        } catch (...) {
            ProxyTest::escaped().append(ProxyTest::Escaped{"unknown", ""});
        }
        return false;
    }
};

} // namespace

QList<ProxyTest::Escaped>& ProxyTest::escaped()
{
    static QList<Escaped> list;
    return list;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    CatchingApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// Main of the signal-proxy tests. Its application object catches what escapes an event
// handler, as the framework's application does (a push whose argument cannot be decoded
// must not: it is dropped and logged), and its message handler records those drops.
#include "common/tests/proxytestsupport.h"
#include "testsupport/sanitizerreports.h"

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

QStringList& ProxyTest::dropped()
{
    static QStringList list;
    return list;
}

namespace {

QtMessageHandler defaultHandler = nullptr;

// Pushes are decoded in the main thread, so the list needs no lock.
void recordDrops(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "rimefold") == 0
        && text.startsWith(QLatin1String("Dropped the pushed signal"))) {
        ProxyTest::dropped().append(text);
    }
    defaultHandler(type, context, text);
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    CatchingApplication app(argc, argv);
    defaultHandler = qInstallMessageHandler(recordDrops);
    return TestSupport::withSanitizerReports(RUN_ALL_TESTS());
}

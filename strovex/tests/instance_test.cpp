/*
 * Checks Strovex::Instance: how it classifies a caught exception, reads its configuration, hands
 * out Ice properties and loads a translation. Tests of those jobs build their own Instance on the
 * stack from fresh Ice properties and a hash of settings, which may point to an ini file written
 * into a temporary folder, and watch the outcome through MessageCapture and QSignalSpy. The
 * singleton and allocator tests share the process-wide instance instead, so they look for an
 * existing one before they call initialize(). Logging filter rules, the organization name and the
 * settings path belong to the process and outlive a single test.
 */
#include "strovex/runtime/instance.h"
#include "strovex/runtime/largeblocks.h"
#include "testsupport/messagecapture.h"

#include <Ice/Initialize.h>
#include <Ice/LocalException.h>
#include <Ice/Properties.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

// The file name is fixed, so a second call with the same folder overwrites the first
// configuration. The QFile closes on return, which puts the content on disk before a caller uses
// the path. EXPECT_TRUE is used since gtest's ASSERT macros cannot return from a function that has
// a result.
QString writeConfig(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath(QStringLiteral("framework.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
}

// The path is passed on without a check that the file exists, which the missing-file test relies
// on.
QHash<QString, QString> configWithFile(const QString& path) { return {{QStringLiteral("appConfigFilename"), path}}; }

// ---- exception classification -------------------------------------------------------

struct ExceptionCase
{
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Kept as a function so that the throw happens inside the test's own try block, not while the
    // table is built.
    std::function<void()> raise;
    QString message;
    // How many times connectionExceptionCaught must be emitted for this exception.
    int connectionSignals;
};

// gtest finds this by argument-dependent lookup and prints the row's name in place of a dump of
// its bytes.
void PrintTo(const ExceptionCase& row, std::ostream* os) { *os << row.name; }

std::vector<ExceptionCase> exceptionCases()
{
    // A refused connection is a connection failure too, yet it expects no signal and takes the
    // general Ice text. The thrown int derives from no exception class, so it covers the last
    // resort for unknown types.
    return {
        {"ConnectionLost", [] { throw Ice::ConnectionLostException(__FILE__, __LINE__, 104); },
         QStringLiteral("caught ConnectionLost exception"), 1},
        {"ConnectionRefused", [] { throw Ice::ConnectionRefusedException(__FILE__, __LINE__, 111); },
         QStringLiteral("caught Ice exception: ::Ice::ConnectionRefusedException\n"), 0},
        {"ObjectNotExist", [] { throw Ice::ObjectNotExistException(__FILE__, __LINE__); },
         QStringLiteral("caught Ice exception: ::Ice::ObjectNotExistException\n"), 0},
        {"StdException", [] { throw std::runtime_error("disk full"); }, QStringLiteral("exception caught:\ndisk full"),
         0},
        {"UnknownType", [] { throw 42; }, QStringLiteral("unknown exception caught"), 0},
    };
}

// The second parameter tells whether debug output of the category is filtered. Five exceptions
// with two settings give ten tests.
class HandleException : public ::testing::TestWithParam<std::tuple<ExceptionCase, bool>>
{
protected:
    // Filter rules hold for the whole process, so they are cleared here. TearDown also runs after
    // a failed ASSERT has left the test body early.
    void TearDown() override { QLoggingCategory::setFilterRules(QString()); }
};

TEST_P(HandleException, LogsOnAppCategoryAndSignalsOnlyLostConnections)
{
    const ExceptionCase& row = std::get<0>(GetParam());
    const bool debugFiltered = std::get<1>(GetParam());
    QLoggingCategory::setFilterRules(debugFiltered ? QStringLiteral("strovex.app.debug=false") : QString());

    Strovex::Instance framework(Ice::createProperties(), {});
    QSignalSpy lost(&framework, &Strovex::Instance::connectionExceptionCaught);
    // Declared after the instance, so messages logged while the instance is constructed are not
    // counted.
    MessageCapture capture;
    try {
        row.raise();
    } catch (...) {
        // No exception is passed in, so the call has to be made while the handler is active for
        // there to be one to classify.
        framework.handleException(); // must swallow
    }

    // Checked with both filter settings: silencing the debug category must not silence the signal.
    EXPECT_EQ(lost.count(), row.connectionSignals);
    const auto logged = capture.messages();
    if (debugFiltered) {
        EXPECT_TRUE(logged.isEmpty());
    } else {
        // Has to stop the test on a mismatch, as logged[0] below needs an entry.
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged[0].type, QtDebugMsg);
        EXPECT_EQ(logged[0].category, QStringLiteral("strovex.app"));
        EXPECT_EQ(logged[0].text, row.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HandleException,
                         ::testing::Combine(::testing::ValuesIn(exceptionCases()), ::testing::Bool()),
                         [](const auto& info) {
                             // Gives names such as ConnectionLost_DebugOn and
                             // ConnectionLost_DebugFiltered.
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "_DebugFiltered" : "_DebugOn");
                         });

// A bare rethrow with no exception in flight ends the process through std::terminate, so a call
// outside a catch block must notice this and return without a log line or signal.
TEST(HandleExceptionOutsideHandler, DoesNothing)
{
    Strovex::Instance framework(Ice::createProperties(), {});
    QSignalSpy lost(&framework, &Strovex::Instance::connectionExceptionCaught);
    MessageCapture capture;
    framework.handleException();
    EXPECT_EQ(lost.count(), 0);
    EXPECT_TRUE(capture.messages().isEmpty());
}

// ---- singleton -----------------------------------------------------------------------

TEST(InstanceSingleton, SecondInitializeIsRefusedWithAWarning)
{
    Strovex::Instance* first = Strovex::instance();
    // Another test in the same process may have made the instance already. It is reused then, so
    // the test does not depend on the order of execution.
    if (!first) {
        first = Strovex::initialize({{QStringLiteral("appConfigName"), QStringLiteral("one")}});
        ASSERT_NE(first, nullptr);
    }
    MessageCapture capture;
    // The refused call returns null, not the existing instance, and leaves the first one in place.
    EXPECT_EQ(Strovex::initialize({{QStringLiteral("appConfigName"), QStringLiteral("two")}}), nullptr);
    EXPECT_EQ(Strovex::instance(), first);
    const auto logged = capture.messages(QStringLiteral("strovex.app"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].type, QtWarningMsg);
    EXPECT_EQ(logged[0].text, QStringLiteral("Instance::initialize() should only be called once"));
}

// ---- allocator -----------------------------------------------------------------------

// Minor page faults of the calling thread so far.
long threadFaults()
{
    // RUSAGE_THREAD is specific to Linux and leaves out the faults of other threads, so the worker
    // must take the readings itself.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST(LargeBlocks, ChunkBuffersFreedTogetherAreTakenAgainWithoutFreshPages)
{
    // Tunables from the environment can override the malloc behaviour that is measured here.
    if (qEnvironmentVariable("GLIBC_TUNABLES").contains(QLatin1String("glibc.malloc.")))
        GTEST_SKIP() << "GLIBC_TUNABLES decides";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
    // The process-wide instance has to be in place before the worker allocates; it is made here
    // when no earlier test has done so.
    if (!Strovex::instance()) {
        ASSERT_NE(Strovex::initialize({}), nullptr);
    }
    // As a transfer's worker does: a window of 1 MB buffers alive at once, then freed,
    // round after round, in a thread of its own (its own arena).
    constexpr int window = 8;
    constexpr int rounds = 16;
    constexpr size_t size = 1 << 20;
    long faults = -1;
    std::thread worker([&] {
        auto round = [&](int fill) {
            std::vector<char*> blocks;
            for (int i = 0; i < window; ++i) {
                blocks.push_back(static_cast<char*>(std::malloc(size)));
                // Writing the whole buffer touches its pages, so pages that went back to the
                // kernel show up as new faults.
                std::memset(blocks.back(), fill, size);
            }
            for (char* block : blocks)
                std::free(block);
        };
        // The first round takes fresh pages in any case, so it runs before the count starts.
        round(1);
        const long before = threadFaults();
        for (int i = 0; i < rounds; ++i)
            round(i);
        faults = threadFaults() - before;
    });
    // After the join, faults can be read without a lock.
    worker.join();
    // Pages given back and faulted again cost size / 4096 faults per buffer per round.
    EXPECT_LT(faults, long(size / 4096)) << "the freed buffers went back to the kernel";
}

// ---- configuration -------------------------------------------------------------------

TEST(InstanceConfig, IceGroupSeedsEveryClonedProperties)
{
    QTemporaryDir dir;
    // The instance name holds a two-byte UTF-8 character, which must reach Ice as the same bytes.
    const QString path = writeConfig(dir,
                                     "[Ice]\n"
                                     "Ice.Default.Router=Glacier2/router:tcp -h 127.0.0.1 -p 4063\n"
                                     "Ice.Admin.InstanceName=Z\xc3\xbcrich\n"
                                     "[Strovex]\n"
                                     "Lang=fr_FR\n");
    Strovex::Instance framework(Ice::createProperties(), configWithFile(path));
    EXPECT_EQ(framework.configFileName(), path);

    auto first = framework.props();
    auto second = framework.props();
    EXPECT_NE(first, second);
    for (const auto& props : {first, second}) {
        EXPECT_EQ(props->getProperty("Ice.Default.Router"), "Glacier2/router:tcp -h 127.0.0.1 -p 4063");
        EXPECT_EQ(props->getProperty("Ice.Admin.InstanceName"), "Z\xc3\xbcrich");
        EXPECT_EQ(props->getPropertiesForPrefix("").size(), 2u); // other groups stay out
    }
    // The change goes to one clone, and a third clone taken afterwards must not show it. Ice
    // returns an empty string for a property that is not set.
    first->setProperty("Ice.MessageSizeMax", "131072");
    EXPECT_EQ(framework.props()->getProperty("Ice.MessageSizeMax"), ""); // clones are private
    EXPECT_EQ(framework.applicationLanguage(), QStringLiteral("fr_FR"));
}

TEST(InstanceConfig, MissingFileOrGroupGivesEmptyPropertiesAndSystemLanguage)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("absent.ini"));
    // This file can be read but has neither an Ice group nor a Lang entry, so both fallbacks are
    // exercised.
    const QString noIce = writeConfig(dir, "[Strovex]\nLogMethod=File\n");
    for (const QString& path : {missing, noIce}) {
        Strovex::Instance framework(Ice::createProperties(), configWithFile(path));
        EXPECT_TRUE(framework.props()->getPropertiesForPrefix("").empty()) << qPrintable(path);
        EXPECT_EQ(framework.applicationLanguage(), QLocale::system().name());
    }
}

TEST(InstanceConfig, WithoutFileTheLanguageComesFromDefaultSettings)
{
    QTemporaryDir dir;
    // Settings go to the temporary folder, so the user's real ones are neither read nor changed.
    // The path applies to QSettings objects made later, so it is set first.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("strovex-instance-test"));

    Strovex::Instance framework(Ice::createProperties(), {});
    EXPECT_TRUE(framework.configFileName().isEmpty());
    EXPECT_TRUE(framework.props()->getPropertiesForPrefix("").empty());
    EXPECT_EQ(framework.applicationLanguage(), QLocale::system().name());
    {
        // The block ends the QSettings object, whose destructor writes pending changes out.
        QSettings settings;
        settings.setValue(QStringLiteral("Strovex/Lang"), QStringLiteral("de_DE"));
    }
    // The same instance now gives another answer, so the language is looked up on the call and not
    // frozen at construction.
    EXPECT_EQ(framework.applicationLanguage(), QStringLiteral("de_DE"));
    QCoreApplication::setOrganizationName(QString());
}

// ---- translations --------------------------------------------------------------------

struct TranslationCase
{
    const char* name;
    // Written as Lang in the configuration and expected again at the end of the logged file name.
    const char* language;
    bool critical;
};

void PrintTo(const TranslationCase& row, std::ostream* os) { *os << row.name; }

class LoadTranslation : public ::testing::TestWithParam<TranslationCase>
{};

TEST_P(LoadTranslation, MissingCatalogueIsCriticalOnlyWhenATranslationIsAsked)
{
    QTemporaryDir dir;
    const QString path = writeConfig(dir, QByteArray("[Strovex]\nLang=") + GetParam().language + "\n");
    Strovex::Instance framework(Ice::createProperties(), configWithFile(path));
    MessageCapture capture;
    // The folder holds just framework.ini, so no row can find a catalogue; the rows differ in
    // whether that is reported.
    framework.loadTranslation(QStringLiteral("nothere_"), dir.path());
    const auto logged = capture.messages();
    if (!GetParam().critical) {
        EXPECT_TRUE(logged.isEmpty());
        return;
    }
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].type, QtCriticalMsg);
    // For German the name ends in nothere_de_DE, without a file extension.
    EXPECT_EQ(logged[0].text,
              QStringLiteral("The translation file %1/nothere_%2 can not be loaded")
                  .arg(dir.path(), QLatin1String(GetParam().language)));
}

INSTANTIATE_TEST_SUITE_P(Table, LoadTranslation,
                         ::testing::Values(TranslationCase{"English", "en_GB", false},
                                           TranslationCase{"EnglishUS", "en_US", false},
                                           TranslationCase{"CLocale", "C", false},
                                           TranslationCase{"PosixLocale", "POSIX", false},
                                           TranslationCase{"German", "de_DE", true},
                                           TranslationCase{"French", "fr", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST that does not use the fixture of the same name. The parameterized suite is
// registered as Table/LoadTranslation, so the two do not clash.
TEST(LoadTranslation, InstalledCatalogueTranslates)
{
    QTemporaryDir dir;
    const QString path = writeConfig(dir, "[Strovex]\nLang=de_DE\n");
    Strovex::Instance framework(Ice::createProperties(), configWithFile(path));
    MessageCapture capture;
    framework.loadTranslation(QStringLiteral("strovextest_"), QStringLiteral(STROVEX_TEST_QM_DIR));
    EXPECT_TRUE(capture.messages().isEmpty());
    // The context and source text must match the catalogue's entry. Without an installed
    // translator, translate() would return "Good morning" unchanged.
    EXPECT_EQ(QCoreApplication::translate("StrovexInstanceTest", "Good morning"), QStringLiteral("Guten Morgen"));
}

} // namespace

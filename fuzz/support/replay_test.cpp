// Every fuzz target of fuzz/, built by the ordinary compiler without libFuzzer, run over
// its seeds (fuzz/<target>/corpus, which holds the inputs that once failed too): the
// targets keep compiling against the decoders they exercise, and a decoder change that
// breaks a seed's round trip fails here. A failing check aborts with the target's text.

#include "replaytable.h"
#include "testsupport/sanitizerreports.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// The target's name alone in the names of its tests.
void PrintTo(const ReplayedTarget& target, std::ostream* out) { *out << target.name; }

namespace {

class Replay : public ::testing::TestWithParam<ReplayedTarget>
{};

TEST_P(Replay, EverySeedIsReadWithoutFault)
{
    const ReplayedTarget& target = GetParam();
    const QDir corpus(QStringLiteral(CORVANEL_SOURCE_DIR "/fuzz/%1/corpus").arg(QLatin1String(target.name)));
    const QStringList seeds = corpus.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(seeds.isEmpty()) << "no seeds in " << corpus.path().toStdString();
    int argc = 1;
    char name[] = "fuzz_replay_test";
    char* argv[] = {name, nullptr};
    char** args = argv;
    target.initialize(&argc, &args);
    for (const QString& seed : seeds) {
        SCOPED_TRACE(seed.toStdString());
        QFile file(corpus.filePath(seed));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(target.testOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(replayedTargets),
                         [](const ::testing::TestParamInfo<ReplayedTarget>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    // The targets that draw need a GUI application; the others take whatever exists.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return TestSupport::withSanitizerReports(result);
}

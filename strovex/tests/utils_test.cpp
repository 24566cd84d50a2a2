#include "strovex/runtime/utils.h"
#include "testsupport/messagecapture.h"
#include "testsupport/readfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

using TestSupport::readFile;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QStringList warnings(const MessageCapture& capture)
{
    QStringList texts;
    for (const auto& m : capture.messages(QStringLiteral("strovex.utils"))) {
        EXPECT_EQ(m.type, QtWarningMsg);
        texts << m.text;
    }
    return texts;
}

TEST(SetFlags, SetsOrClearsOnlyTheGivenBits)
{
    const struct
    {
        int flags, word;
        bool on;
        int expected;
    } rows[] = {{4, 0b1111, false, 0b1011}, {4, 0b0011, true, 0b0111}, {4, 0b0100, true, 0b0100}, {6, 0, true, 6},
                {0, 5, false, 5},           {-1, 0x1234, false, 0}};
    for (const auto& row : rows) {
        int word = row.word;
        Strovex::setFlags(row.flags, word, row.on);
        EXPECT_EQ(word, row.expected) << row.flags << " " << row.word << " " << row.on;
    }
}

// root/
//   .hidden             file
//   top.txt             file
//   sub/deep/leaf.txt   file
//   linkToFile   -> top.txt               (relative)
//   linkToOutside -> <outside>            (absolute, a directory)
//   dangling     -> nowhere
class Tree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = base.filePath(QStringLiteral("root"));
        outside = base.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub/deep")));
        ASSERT_TRUE(QDir().mkpath(outside));
        writeFile(outside + QStringLiteral("/keep.txt"), "keep");
        writeFile(root + QStringLiteral("/.hidden"), "hidden");
        writeFile(root + QStringLiteral("/top.txt"), "top");
        writeFile(root + QStringLiteral("/sub/deep/leaf.txt"), "leaf");
        ASSERT_TRUE(QFile::link(QStringLiteral("top.txt"), root + QStringLiteral("/linkToFile")));
        ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/linkToOutside")));
        ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), root + QStringLiteral("/dangling")));
    }

    QTemporaryDir base;
    QString root;
    QString outside;
};

TEST_F(Tree, RemoveDeletesLinksNotWhatTheyPointTo)
{
    MessageCapture capture;
    EXPECT_TRUE(Strovex::removeDirectory(root));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(readFile(outside + QStringLiteral("/keep.txt")), "keep");
    EXPECT_TRUE(warnings(capture).isEmpty());
}

TEST_F(Tree, CopyReproducesFilesDirectoriesAndLinks)
{
    const QString copy = base.filePath(QStringLiteral("copy"));
    MessageCapture capture;
    ASSERT_TRUE(Strovex::copyDirectory(root, copy));
    EXPECT_TRUE(warnings(capture).isEmpty());

    EXPECT_EQ(readFile(copy + QStringLiteral("/.hidden")), "hidden");
    EXPECT_EQ(readFile(copy + QStringLiteral("/top.txt")), "top");
    EXPECT_EQ(readFile(copy + QStringLiteral("/sub/deep/leaf.txt")), "leaf");
    const struct
    {
        const char* name;
        QString target;
    } links[] = {
        {"linkToFile", QStringLiteral("top.txt")}, {"linkToOutside", outside}, {"dangling", QStringLiteral("nowhere")}};
    for (const auto& link : links) {
        const QString path = copy + QLatin1Char('/') + QLatin1String(link.name);
        QFileInfo info(path);
        ASSERT_TRUE(info.isSymLink()) << link.name;
        char target[4096] = {};
        ASSERT_GT(::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1), 0);
        EXPECT_EQ(QFile::decodeName(target), link.target) << link.name;
    }
    // The link to a directory was not descended into.
    EXPECT_FALSE(QFileInfo(copy + QStringLiteral("/linkToOutside/keep.txt")).isSymLink());
    EXPECT_EQ(QDir(outside).entryList(QDir::Files).size(), 1);
}

TEST_F(Tree, CopyOntoAnExistingDirectoryFails)
{
    const QString copy = base.filePath(QStringLiteral("copy"));
    ASSERT_TRUE(QDir().mkdir(copy));
    MessageCapture capture;
    EXPECT_FALSE(Strovex::copyDirectory(root, copy));
    EXPECT_EQ(warnings(capture), QStringList{QStringLiteral("Unable to create directory \"%1\"").arg(copy)});
    EXPECT_TRUE(QDir(copy).isEmpty());
}

TEST_F(Tree, UncopyableFileGivesOneWarningPerLevelAndStops)
{
    // A socket cannot be opened for reading, even by root.
    const QString socketPath = root + QStringLiteral("/sub/deep/socket");
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/sub/deep/leaf.txt")));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(encoded.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const QString copy = base.filePath(QStringLiteral("copy"));
    MessageCapture capture;
    EXPECT_FALSE(Strovex::copyDirectory(root, copy));
    ::close(fd);
    EXPECT_EQ(warnings(capture),
              (QStringList{QStringLiteral("Unable to copy file \"%1\" to \"%2\"")
                               .arg(socketPath, copy + QStringLiteral("/sub/deep/socket")),
                           QStringLiteral("Unable to copy directory \"%1/sub/deep\"").arg(root),
                           QStringLiteral("Unable to copy directory \"%1/sub\"").arg(root)}));
}

} // namespace

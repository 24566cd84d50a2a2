// The transfer buffer: memory and file modes, and uploads that only replace the target
// when committed.
#include "strovex/transfer/qmaybevolatile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Strovex;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(content), content.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(QMaybeVolatile, FileModeReadsAdvance)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f");
    writeFile(path, "0123456789");
    QMaybeVolatile b(path);
    EXPECT_FALSE(b.isOpen());
    EXPECT_EQ(b.size(), 10);
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.read(4), QByteArray("0123"));
    EXPECT_EQ(b.read(4), QByteArray("4567"));
    EXPECT_EQ(b.readAll(), QByteArray("0123456789"));
    EXPECT_EQ(b.read(4), QByteArray("89"));
    EXPECT_TRUE(b.seek(1));
    EXPECT_EQ(b.read(2), QByteArray("12"));
}

TEST(QMaybeVolatile, MemoryModeOnlySeekMoves)
{
    QTemporaryDir dir;
    QMaybeVolatile b(dir.filePath("absent"));
    b.setData(QByteArray("abcdef"));
    EXPECT_EQ(b.size(), 6);
    EXPECT_EQ(b.read(3), QByteArray("abc"));
    EXPECT_EQ(b.read(3), QByteArray("abc"));
    EXPECT_TRUE(b.seek(4));
    EXPECT_EQ(b.read(10), QByteArray("ef"));
    EXPECT_FALSE(b.seek(6));
    EXPECT_EQ(b.read(10), QByteArray("ef"));
    EXPECT_EQ(b.readAll(), QByteArray("abcdef"));
    b.clean();
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.fileName(), dir.filePath("absent"));
}

TEST(QMaybeVolatile, PreparedFileIsRemovedOnClean)
{
    QTemporaryDir dir;
    const QString prepared = dir.filePath("prepared");
    writeFile(prepared, "prep");
    {
        QMaybeVolatile b(dir.filePath("orig"));
        b.setData(PipelineFile{prepared});
        EXPECT_TRUE(b.isOpen());
        EXPECT_EQ(b.read(10), QByteArray("prep"));
    }
    EXPECT_FALSE(QFile::exists(prepared));
}

TEST(QMaybeVolatile, UploadReplacesTargetOnlyOnCommit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    writeFile(path, "old content");

    QMaybeVolatile failed(path);
    ASSERT_TRUE(failed.openForUpload());
    EXPECT_EQ(failed.size(), 0);
    EXPECT_EQ(failed.write("new"), 3);
    EXPECT_EQ(failed.write(QByteArray()), 0);
    failed.clean();
    EXPECT_EQ(readFile(path), QByteArray("old content"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"target"});

    QMaybeVolatile ok(path);
    ASSERT_TRUE(ok.openForUpload());
    EXPECT_EQ(ok.write("new "), 4);
    EXPECT_EQ(ok.write("content"), 7);
    EXPECT_EQ(ok.size(), 11);
    EXPECT_TRUE(ok.commitUpload());
    EXPECT_EQ(readFile(path), QByteArray("new content"));
}

TEST(QMaybeVolatile, WriteWithoutOpenFileFails)
{
    QTemporaryDir dir;
    QMaybeVolatile b(dir.filePath("f"));
    EXPECT_EQ(b.write("x"), -1);
    QMaybeVolatile nowhere(dir.filePath("no/such/dir/f"));
    EXPECT_FALSE(nowhere.openForUpload());
}

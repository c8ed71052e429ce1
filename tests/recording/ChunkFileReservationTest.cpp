#include "recording/ChunkFileReservation.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Two chunks started in the same second get names of their own; what is
// already there is never touched.
TEST(ChunkFileReservation, TakenNamesGetASuffixAndNothingIsOverwritten)
{
    const QDir dir(test::scratchDir());
    const QString wanted = dir.filePath(QStringLiteral("audio_20250303_140509.m4a"));

    EXPECT_EQ(reserveChunkFile(wanted), wanted);
    QFile first(wanted);
    ASSERT_TRUE(first.open(QIODevice::WriteOnly));
    first.write("saved chunk");
    first.close();

    EXPECT_EQ(reserveChunkFile(wanted), dir.filePath(QStringLiteral("audio_20250303_140509_2.m4a")));
    EXPECT_EQ(reserveChunkFile(wanted), dir.filePath(QStringLiteral("audio_20250303_140509_3.m4a")));
    EXPECT_EQ(contents(wanted), QByteArray("saved chunk"));
}

TEST(ChunkFileReservation, AFolderThatCannotTakeFilesIsAnError)
{
    const QString missing = test::scratchDir() + QStringLiteral("/no/such/folder/chunk.mp4");
    EXPECT_THROW(reserveChunkFile(missing), std::runtime_error);
}

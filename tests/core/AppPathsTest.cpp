#include "core/AppPaths.h"

#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace quelton;

TEST(AppPaths, QueltFoldersLieUnderXdgDataHomeAndArePrivate)
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(dataHome.isEmpty());
    EXPECT_EQ(AppPaths::databasePath(), dataHome + "/Quelt/db.sqlite3");
    for (const QString &folder :
         {AppPaths::queltFolder(), AppPaths::recordingsFolder(), AppPaths::modelsFolder()}) {
        QFileInfo info(folder);
        EXPECT_TRUE(info.isDir()) << folder.toStdString();
        EXPECT_EQ(info.permissions() &
                      (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                  QFile::Permissions{})
            << folder.toStdString();
    }
}

// Under a permissive umask every folder made on the way is 0700 from the start, and an
// existing folder that an older build left open is corrected.
TEST(AppPaths, PrivateFoldersAndFilesAreMadePrivateFromTheStart)
{
    const mode_t previous = ::umask(0);
    const QString base = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/private-check");
    ASSERT_TRUE(AppPaths::ensurePrivateDirectory(base + QStringLiteral("/a/b/c")));
    for (const char *folder : {"", "/a", "/a/b", "/a/b/c"}) {
        struct stat info
        {};
        ASSERT_EQ(::stat(QFile::encodeName(base + QLatin1String(folder)).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    ::chmod(QFile::encodeName(base).constData(), 0755);
    ASSERT_TRUE(AppPaths::ensurePrivateDirectory(base));
    struct stat info
    {};
    ::stat(QFile::encodeName(base).constData(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const QString file = base + QStringLiteral("/file");
    ASSERT_TRUE(AppPaths::ensurePrivateFile(file));
    ::stat(QFile::encodeName(file).constData(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::chmod(QFile::encodeName(file).constData(), 0644);
    ASSERT_TRUE(AppPaths::ensurePrivateFile(file));
    ::stat(QFile::encodeName(file).constData(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::umask(previous);
}

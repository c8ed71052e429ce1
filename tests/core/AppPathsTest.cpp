#include "core/AppPaths.h"

#include <QFileInfo>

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

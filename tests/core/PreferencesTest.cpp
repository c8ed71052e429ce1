#include "core/Preferences.h"

#include <gtest/gtest.h>

using namespace quelton;

TEST(Preferences, EveryWriteAndRemovalEmitsChanged)
{
    auto &prefs = Preferences::instance();
    QStringList changed;
    auto connection =
        QObject::connect(&prefs, &Preferences::changed, [&](const QString &key) { changed << key; });
    prefs.setValue("Quelt.DiagnosticsLogging", true);
    prefs.setValue("Quelt.DiagnosticsLogging", true);
    EXPECT_TRUE(prefs.boolValue("Quelt.DiagnosticsLogging"));
    prefs.remove("Quelt.DiagnosticsLogging");
    EXPECT_FALSE(prefs.contains("Quelt.DiagnosticsLogging"));
    EXPECT_EQ(changed.size(), 3);
    QObject::disconnect(connection);
}

// Shared main() of the test binaries: private XDG folders (so no test ever
// touches the user's data or settings) and a QApplication for the event loop.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QTemporaryDir xdgRoot;
    if (!qEnvironmentVariableIsSet("QUELTON_TEST_KEEP_XDG")) {
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString dir = xdgRoot.path() + QLatin1Char('/') + QString::fromLatin1(name);
            QDir().mkpath(dir);
            qputenv(name, QFile::encodeName(dir));
        }
    }
    // Outside the test session there is no runtime folder, and Qt's shared
    // fallback would let test processes running side by side meet in it
    // (the single-instance socket): each gets its own.
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = xdgRoot.path() + QStringLiteral("/XDG_RUNTIME_DIR");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quelton"));
    QCoreApplication::setApplicationName(QStringLiteral("Quelton"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Takes the README's screenshots: run inside scripts/test-env (see ./take).
// A private development backend and an in-memory session keep the user's own
// sign-in and keychain out of it.
#include "PanelPictures.h"
#include "TimelinePictures.h"
#include "app/AppDelegate.h"
#include "app/AppRootView.h"
#include "app/OnboardingView.h"
#include "app/SettingsWindow.h"
#include "core/Preferences.h"
#include "platform/backend/AuthManager.h"
#include "platform/backend/BackendClient.h"
#include "platform/backend/SessionStore.h"
#include "platform/desktop/PermissionsManager.h"
#include "settings/SettingsView.h"
#include "settings/SettingsViewModel.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>
#include <functional>

using namespace quelton;

namespace {

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (done())
            return true;
        spin(50);
    }
    return done();
}

QByteArray fetch(QNetworkReply *reply, QUrl *location = nullptr)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (location)
        *location = reply->header(QNetworkRequest::LocationHeader).toUrl();
    reply->deleteLater();
    return reply->readAll();
}

// What the user does in the browser: press "Sign in" on the page.
QUrl approveSignIn(const QUrl &page)
{
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const QString html = QString::fromUtf8(fetch(network.get(QNetworkRequest(page))));
    const auto match = QRegularExpression(QStringLiteral("name=\"request\" value=\"([^\"]+)\"")).match(html);
    QUrl decide = page;
    decide.setPath(QStringLiteral("/auth/v1/authorize/decide"));
    decide.setQuery(QString());
    QNetworkRequest request(decide);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QUrl location;
    fetch(network.post(request, "request=" + match.captured(1).toUtf8() + "&decision=approve"), &location);
    return location;
}

bool save(const QPixmap &pixmap, const QString &path)
{
    const bool ok = pixmap.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quelton"));
    QApplication::setApplicationName(QStringLiteral("Quelton"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);

    QProcess backend;
    backend.start(QStringLiteral("python3"), {QStringLiteral(QUELTON_DEV_BACKEND), QStringLiteral("--port"),
                                              QStringLiteral("0"), QStringLiteral("--quiet")});
    if (!backend.waitForReadyRead(10000))
        return 1;
    const QUrl backendUrl(QString::fromUtf8(backend.readLine()).section(QLatin1Char(' '), 2).trimmed());

    auto client =
        std::make_unique<BackendClient>(backendUrl, QString(), std::make_unique<MemorySessionStore>());
    QUrl signInPage;
    client->setUrlOpener([&](const QUrl &url) {
        signInPage = url;
        return true;
    });
    AuthManager::installShared(new AuthManager(std::move(client)));
    Preferences::instance().remove(QStringLiteral("hasCompletedOnboarding"));
    Preferences::instance().remove(QStringLiteral("onboardingCurrentStep"));

    AppDelegate delegate;
    if (!delegate.applicationDidFinishLaunching(QString()))
        return 1;
    waitFor([&] { return delegate.settingsWindow() && delegate.settingsWindow()->isVisible(); });
    spin(800);
    save(delegate.settingsWindow()->grab(), out + QStringLiteral("/login.png"));

    // Sign in through the development backend, as the browser would.
    auto signIn = AuthManager::shared()->signInWithGoogle();
    waitFor([&] { return signInPage.isValid(); });
    AuthManager::shared()->client()->handleCallback(approveSignIn(signInPage));
    waitFor([&] { return AuthManager::shared()->isAuthenticated(); });
    spin(500);

    // Each page of the guide, drawn by itself.
    PermissionsManager *permissions = delegate.permissionsManager();
    for (int step = 0; step < 6; ++step) {
        Preferences::instance().setValue(QStringLiteral("onboardingCurrentStep"), step);
        OnboardingView page(permissions, nullptr);
        page.show();
        spin(400);
        save(page.grab(), out + QStringLiteral("/onboarding-%1.png").arg(step + 1));
    }
    Preferences::instance().setValue(QStringLiteral("onboardingCurrentStep"), 0);
    Preferences::instance().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    delegate.settingsWindow()->close();

    // The tray menu, open below the icon, with the tray in the picture.
    waitFor([&] { return delegate.statusItem()->geometry().width() > 0; });
    const QRect icon = delegate.statusItem()->geometry();
    delegate.statusBarMenu()->popup(icon.bottomLeft() + QPoint(-180, 4));
    spin(800);
    const QRect menu = delegate.statusBarMenu()->geometry();
    const QRect area =
        menu.united(icon).adjusted(-20, -4, 20, 20) & QGuiApplication::primaryScreen()->geometry();
    save(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()),
         out + QStringLiteral("/tray-menu.png"));
    delegate.statusBarMenu()->hide();

    // The settings window, signed in and onboarded: each tab.
    delegate.showSettings();
    waitFor([&] { return delegate.settingsWindow() && delegate.settingsWindow()->isVisible(); });
    if (auto *settings = qobject_cast<SettingsView *>(delegate.settingsWindow()->rootView()->content())) {
        delegate.settingsWindow()->resize(720, 760);
        const char *const tabs[] = {"recording", "storage", "permissions", "models"};
        for (int tab = 0; tab < 4; ++tab) {
            settings->model()->setSelectedTab(tab);
            spin(900);
            save(delegate.settingsWindow()->grab(), out + QStringLiteral("/settings-%1.png").arg(tabs[tab]));
        }
        settings->model()->setSelectedTab(0);
    }
    delegate.settingsWindow()->close();

    screenshots::takePanelPictures(out);
    screenshots::takeTimelinePictures(delegate, out);

    backend.terminate();
    backend.waitForFinished(3000);
    return 0;
}

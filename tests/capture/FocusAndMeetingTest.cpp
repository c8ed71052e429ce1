// Window focus and meeting rows from real window switches (xdotool) under a
// private X server with openbox, written to a real database file.
#include "PrivateSession.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "platform/x11/XcbConnection.h"
#include "recording/MeetingDetectionService.h"
#include "recording/WindowFocusObserver.h"
#include "store/DatabaseManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace quelton;
using namespace std::chrono_literals;

namespace {

void writeDesktopEntry(const QString &id, const QString &name, const QString &wmClass)
{
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + id + QStringLiteral(".desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=/usr/bin/%2\nStartupWMClass=%3\n")
            .arg(name, id, wmClass)
            .toUtf8());
}

class TestWindow
{
public:
    TestWindow(const QString &title, const QString &wmClass)
    {
        m_process.start(QStringLiteral(QUELTON_TEST_WINDOW), {title, wmClass.toLower(), wmClass});
        m_process.waitForReadyRead(5000);
        id = QString::fromUtf8(m_process.readLine().trimmed());
    }
    ~TestWindow()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(2000);
    }
    // Asks the window manager until it reports this window as active: a
    // window mapped a moment ago may not be managed yet.
    void activate() const
    {
        const bool active = test::waitUntil(
            [&] {
                QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), id});
                QProcess query;
                query.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
                query.waitForFinished();
                return query.readAllStandardOutput().trimmed() == id.toUtf8();
            },
            std::chrono::seconds(5));
        EXPECT_TRUE(active) << "window " << id.toStdString() << " never became active";
    }
    QString id;

private:
    QProcess m_process;
};

TEST(FocusAndMeetingTest, SwitchingWindowsGivesTouchingRowsAndMeetingSessions)
{
    test::PrivateXServer x(true);
    writeDesktopEntry(QStringLiteral("texteditor"), QStringLiteral("Text Editor"), QStringLiteral("Editor"));
    writeDesktopEntry(QStringLiteral("zoom"), QStringLiteral("zoom.us"), QStringLiteral("FakeZoom"));
    writeDesktopEntry(QStringLiteral("google-chrome"), QStringLiteral("Google Chrome"),
                      QStringLiteral("FakeChrome"));

    DatabaseManager db(test::scratchDir() + QStringLiteral("/db.sqlite3"));
    test::await(db.openDatabase());
    // A row left open by an earlier run is closed when observing starts.
    test::await(db.insertWindowEvent(QStringLiteral("Crashed"), std::nullopt,
                                     QDateTime::currentDateTime().addSecs(-60)));

    const QString editorTitle = QStringLiteral("Заметки — план ✓ 日本");
    TestWindow editor(editorTitle, QStringLiteral("Editor"));
    TestWindow zoom(QStringLiteral("Zoom Meeting"), QStringLiteral("FakeZoom"));
    TestWindow chrome(QStringLiteral("Meet - abc-defg-hij"), QStringLiteral("FakeChrome"));
    // openbox gives the focus to each window it begins to manage, which may
    // be after a later window was activated: activating every window once
    // (the last one the editor) ensures all are managed before observing.
    for (const TestWindow *window : {&zoom, &chrome, &editor})
        window->activate();

    QList<QVariantMap> posts;
    QObject listener;
    QObject::connect(&EventBus::instance(), &EventBus::posted, &listener,
                     [&](const QString &name, const QVariantMap &info) {
                         if (name == events::WindowFocusChanged)
                             posts.append(info);
                     });
    MeetingDetectionService meetings(db);
    WindowFocusObserver observer(db);
    const QDateTime begin = QDateTime::currentDateTime().addSecs(-120);
    meetings.start();
    observer.start();
    ASSERT_TRUE(test::waitUntil([&] { return observer.openEventID().has_value(); }, 5s));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].value(QStringLiteral("appName")).toString(), QStringLiteral("Text Editor"));
    EXPECT_EQ(posts[0].value(QStringLiteral("windowTitle")).toString(), editorTitle);

    for (const TestWindow *window : {&zoom, &chrome, &editor, &editor}) {
        const qsizetype before = posts.size();
        window->activate();
        test::waitUntil([&] { return posts.size() > before; }, window == &editor && before >= 4 ? 500ms : 5s);
    }
    EXPECT_EQ(posts.size(), 4); // activating the same window again is no change
    observer.stop();
    meetings.stop();

    const auto rows =
        test::await(db.fetchWindowEventsInRange(begin, QDateTime::currentDateTime().addSecs(5)));
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].appName, QStringLiteral("Crashed"));
    QStringList apps;
    for (int i = 1; i < rows.size(); ++i) {
        apps << rows[i].appName;
        ASSERT_TRUE(rows[i].endTime.has_value()) << "row " << i << " stays open";
        if (i + 1 < rows.size()) {
            EXPECT_EQ(*rows[i].endTime, rows[i + 1].startTime)
                << "rows " << i << " and " << i + 1 << " do not touch";
        }
    }
    EXPECT_EQ(apps, (QStringList{QStringLiteral("Text Editor"), QStringLiteral("zoom.us"),
                                 QStringLiteral("Google Chrome"), QStringLiteral("Text Editor")}));
    EXPECT_EQ(rows[1].windowTitle, editorTitle);
    EXPECT_TRUE(rows[0].endTime.has_value()); // closed at the start

    const auto sessions =
        test::await(db.fetchMeetingSessionsInRange(begin, QDateTime::currentDateTime().addSecs(5)));
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[0].meetingKind, MeetingKind::zoom);
    EXPECT_EQ(sessions[0].appName, QStringLiteral("zoom.us"));
    EXPECT_EQ(sessions[1].meetingKind, MeetingKind::googleMeet);
    EXPECT_EQ(sessions[1].windowTitle, QStringLiteral("Meet - abc-defg-hij"));
    ASSERT_TRUE(sessions[0].endTime && sessions[1].endTime);
    EXPECT_EQ(*sessions[0].endTime, sessions[1].startTime);
    EXPECT_EQ(sessions[0].startTime, rows[2].startTime);
    EXPECT_EQ(*sessions[1].endTime, rows[4].startTime);
}

// A change of the active window that reaches the observer while one of its
// queries waits for a reply is moved into xcb's queue, out of sight of the
// socket notifier; it must still be recorded. This test stands in for the
// window manager, so the change arrives exactly at that moment.
TEST(FocusAndMeetingTest, ChangeArrivingDuringAQueryIsRecorded)
{
    test::PrivateXServer x(false);
    TestWindow first(QStringLiteral("First window"), QStringLiteral("First"));
    TestWindow second(QStringLiteral("Second window"), QStringLiteral("Second"));
    const x11::XcbConnection wm;
    const xcb_atom_t activeAtom = wm.atom("_NET_ACTIVE_WINDOW");
    const auto setRootProperty = [&](const char *name, xcb_atom_t type, uint32_t value) {
        xcb_change_property(wm.get(), XCB_PROP_MODE_REPLACE, wm.root(), wm.atom(name), type, 32, 1, &value);
        // A round trip: the server has handled the change and sent its events.
        free(xcb_get_input_focus_reply(wm.get(), xcb_get_input_focus(wm.get()), nullptr));
    };
    setRootProperty("_NET_SUPPORTED", XCB_ATOM_ATOM, activeAtom);
    setRootProperty("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, first.id.toUInt());

    QList<QVariantMap> posts;
    QObject listener;
    QObject::connect(&EventBus::instance(), &EventBus::posted, &listener,
                     [&](const QString &name, const QVariantMap &info) {
                         if (name == events::WindowFocusChanged)
                             posts.append(info);
                     });
    DatabaseManager db(test::scratchDir() + QStringLiteral("/queued.sqlite3"));
    test::await(db.openDatabase());
    WindowFocusObserver observer(db);
    observer.start();
    ASSERT_TRUE(test::waitUntil([&] { return observer.openEventID().has_value(); }, 5s));
    ASSERT_EQ(posts.size(), 1);

    setRootProperty("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, second.id.toUInt());
    // The server writes pending events to every client before it waits for the next
    // request; a second round trip is handled only after the write that carried the
    // notice, so the notice is in the observer's socket now.
    free(xcb_get_input_focus_reply(wm.get(), xcb_get_input_focus(wm.get()), nullptr));
    // This query's round trip reads the notice off the socket before the
    // observer's event loop gets to it.
    ASSERT_TRUE(observer.frontmostApplication().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return posts.size() == 2; }, 5s)) << "the queued change was lost";
    EXPECT_EQ(posts[1].value(QStringLiteral("windowTitle")).toString(), QStringLiteral("Second window"));
    observer.stop();
}

// Rapid changes: each close+open is one store operation, so even changes
// issued before the previous insert finished leave touching rows.
TEST(FocusAndMeetingTest, RapidChangesNeverOverlapOrStayOpen)
{
    DatabaseManager db(test::scratchDir() + QStringLiteral("/rapid.sqlite3"));
    test::await(db.openDatabase());
    MeetingDetectionService meetings(db);
    WindowFocusObserver observer(db);
    meetings.start();
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    const QStringList apps{QStringLiteral("zoom.us"), QStringLiteral("Microsoft Teams"),
                           QStringLiteral("Files"), QStringLiteral("Zoom")};
    for (int i = 0; i < 40; ++i) {
        const QString app = apps[i % apps.size()];
        // The detector hears each change through "Quelt.windowFocusChanged".
        observer.handleFocusChange(FocusedApplication{app, QStringLiteral("w%1").arg(i), 0}, t0.addSecs(i));
    }
    observer.handleFocusChange(std::nullopt, t0.addSecs(40));
    meetings.handleFocusChange(QStringLiteral("Files"), std::nullopt, t0.addSecs(40));
    meetings.stop();
    const auto rows = test::await(db.fetchWindowEventsInRange(t0, t0.addSecs(100)));
    ASSERT_EQ(rows.size(), 40);
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].endTime, t0.addSecs(i + 1)) << i;
    const auto sessions = test::await(db.fetchMeetingSessionsInRange(t0, t0.addSecs(100)));
    ASSERT_EQ(sessions.size(), 30);
    for (const MeetingSession &session : sessions)
        EXPECT_EQ(session.endTime, session.startTime.addSecs(1));
}

struct ClassifyCase
{
    const char *app;
    std::optional<QString> title;
    std::optional<MeetingKind> kind;
};

TEST(MeetingClassification, FollowsTheApplicationAndBrowserRules)
{
    const ClassifyCase cases[] = {
        {"zoom.us", std::nullopt, MeetingKind::zoom},
        {"Zoom", QStringLiteral("anything"), MeetingKind::zoom},
        {"Microsoft Teams (work or school)", std::nullopt, MeetingKind::teams},
        {"Safari", QStringLiteral("Meet - abc-defg-hij"), MeetingKind::googleMeet},
        {"Google Chrome", QStringLiteral("Standup - Google Meet"), MeetingKind::googleMeet},
        {"Google Chrome", QStringLiteral("meet - lower case"), std::nullopt},
        {"Arc", QStringLiteral("Zoom Meeting"), MeetingKind::zoom},
        {"Microsoft Edge", QStringLiteral("Chat | Microsoft Teams"), MeetingKind::teams},
        {"Brave Browser", QStringLiteral("Meet - x | Zoom Meeting"), MeetingKind::googleMeet},
        {"Brave Browser", std::nullopt, std::nullopt},
        {"Slack", QStringLiteral("Meet - abc"), std::nullopt},
        {"Text Editor", QStringLiteral("Zoom Meeting notes"), std::nullopt},
    };
    for (const ClassifyCase &c : cases)
        EXPECT_EQ(MeetingDetectionService::classify(QString::fromUtf8(c.app), c.title), c.kind) << c.app;
}

// The names this desktop reports for the same applications: .desktop entry
// names of Debian's and the vendors' packages, window classes and
// executables.
TEST(MeetingClassification, KnowsTheNamesOfLinuxApplications)
{
    const ClassifyCase cases[] = {
        {"Firefox ESR", QStringLiteral("Standup - Google Meet — Mozilla Firefox"), MeetingKind::googleMeet},
        {"firefox-esr", QStringLiteral("Meet - abc-defg-hij — Mozilla Firefox"), MeetingKind::googleMeet},
        {"Firefox", QStringLiteral("Zoom Meeting — Mozilla Firefox"), MeetingKind::zoom},
        {"Chromium", QStringLiteral("Weekly | Microsoft Teams - Chromium"), MeetingKind::teams},
        {"chromium", QStringLiteral("Standup - Google Meet - Chromium"), MeetingKind::googleMeet},
        {"Google Chrome", QStringLiteral("Zoom Meeting - Google Chrome"), MeetingKind::zoom},
        {"google-chrome", QStringLiteral("Chat | Microsoft Teams - Google Chrome"), MeetingKind::teams},
        {"Brave Web Browser", QStringLiteral("Standup - Google Meet - Brave"), MeetingKind::googleMeet},
        {"Microsoft Edge", QStringLiteral("Calendar | Microsoft Teams"), MeetingKind::teams},
        {"zoom", std::nullopt, MeetingKind::zoom},
        {"Zoom Workplace", QStringLiteral("Zoom Meeting"), MeetingKind::zoom},
        {"Teams for Linux", std::nullopt, MeetingKind::teams},
        {"Firefox ESR", QStringLiteral("Debian -- Packages - Mozilla Firefox"), std::nullopt},
        {"Chromium", std::nullopt, std::nullopt},
    };
    for (const ClassifyCase &c : cases)
        EXPECT_EQ(MeetingDetectionService::classify(QString::fromUtf8(c.app), c.title), c.kind)
            << c.app << " / " << c.title.value_or(QStringLiteral("(no title)")).toStdString();
}

} // namespace

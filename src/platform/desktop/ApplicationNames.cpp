#include "ApplicationNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace quelton::desktop {

namespace {

// The few keys of a desktop entry's [Desktop Entry] group that name it.
struct DesktopEntry
{
    QString name;
    QString wmClass;
    QString executable;
    bool hidden = false;
};

DesktopEntry readEntry(const QString &path)
{
    DesktopEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    QTextStream in(&file);
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("StartupWMClass"))
            entry.wmClass = value;
        else if (key == QLatin1String("Exec"))
            entry.executable = QFileInfo(value.section(QLatin1Char(' '), 0, 0)).fileName();
        else if (key == QLatin1String("NoDisplay") || key == QLatin1String("Hidden"))
            entry.hidden = entry.hidden || value == QLatin1String("true");
    }
    return entry;
}

QString processName(uint32_t processId)
{
    if (processId == 0)
        return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(processId));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

QString executableName(uint32_t processId)
{
    if (processId == 0)
        return {};
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(processId))).fileName();
}

} // namespace

ApplicationNames::ApplicationNames()
{
    readEntries();
}

void ApplicationNames::readEntries()
{
    // Earlier folders win (XDG_DATA_HOME first), so insert only new keys.
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString &folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const DesktopEntry entry = readEntry(path);
            if (entry.name.isEmpty())
                continue;
            const QString id = QFileInfo(path).completeBaseName().toLower();
            for (const QString &key : {entry.wmClass.toLower(), id, entry.executable.toLower()}) {
                if (!key.isEmpty() && !m_byKey.contains(key))
                    m_byKey.insert(key, entry.name);
            }
        }
    }
}

QString ApplicationNames::entryName(const QString &key) const
{
    return key.isEmpty() ? QString() : m_byKey.value(key.toLower());
}

QString ApplicationNames::nameOf(uint32_t processId, const std::optional<x11::WindowClass> &windowClass) const
{
    if (windowClass) {
        for (const QString &key : {windowClass->className, windowClass->instance}) {
            if (QString name = entryName(key); !name.isEmpty())
                return name;
        }
    }
    const QString executable = executableName(processId);
    const QString process = processName(processId);
    for (const QString &key : {executable, process}) {
        if (QString name = entryName(key); !name.isEmpty())
            return name;
    }
    if (!process.isEmpty())
        return process;
    return windowClass ? windowClass->className : QString();
}

} // namespace quelton::desktop

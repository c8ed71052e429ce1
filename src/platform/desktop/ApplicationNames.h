#pragma once

#include "platform/x11/Ewmh.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace quelton::desktop {

// Names applications the way the user knows them: the Name of the desktop
// entry (.desktop file) that matches the window's WM_CLASS or the process's
// executable, else the process name from /proc/<pid>/comm, else the WM_CLASS
// class. Desktop entries are read once, from $XDG_DATA_HOME and
// $XDG_DATA_DIRS ("applications" folders), when the object is made.
//
// Threads: one thread at a time.
class ApplicationNames
{
public:
    ApplicationNames();

    // Empty when nothing names it.
    QString nameOf(uint32_t processId, const std::optional<x11::WindowClass> &windowClass) const;

private:
    void readEntries();
    QString entryName(const QString &key) const;

    QHash<QString, QString> m_byKey; // lower-case WM class, desktop id or executable -> Name
};

} // namespace quelton::desktop

#include "ByteCountFormat.h"

#include <QLocale>

#include <cstdlib>

namespace quelton {

namespace {

QString number(double value, int decimals)
{
    return QLocale::system().toString(value, 'f', decimals);
}

} // namespace

QString formatByteCount(qint64 bytes)
{
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    const double size = std::abs(static_cast<double>(bytes));
    if (size == 0)
        return QStringLiteral("Zero KB");
    if (size < 1000)
        return sign + QString::number(static_cast<qint64>(size)) +
               (size == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    if (size < 1e6)
        return sign + number(size / 1e3, 0) + QStringLiteral(" KB");
    if (size < 1e9)
        return sign + number(size / 1e6, 1) + QStringLiteral(" MB");
    if (size < 1e12)
        return sign + number(size / 1e9, 2) + QStringLiteral(" GB");
    return sign + number(size / 1e12, 2) + QStringLiteral(" TB");
}

QString formatByteCountMBGB(qint64 bytes)
{
    const double size = static_cast<double>(bytes);
    if (std::abs(size) < 1e9)
        return number(size / 1e6, 1) + QStringLiteral(" MB");
    return number(size / 1e9, 2) + QStringLiteral(" GB");
}

} // namespace quelton

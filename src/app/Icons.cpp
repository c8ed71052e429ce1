#include "app/Icons.h"

#include <QPainter>
#include <QSvgRenderer>

void quelton_initResources()
{
    Q_INIT_RESOURCE(quelton);
}

namespace quelton::Icons {

namespace {

void ensureResources()
{
    static const bool initialised = [] {
        quelton_initResources();
        return true;
    }();
    Q_UNUSED(initialised);
}

} // namespace

QPixmap symbol(const QString &name, const QColor &color, int pixelSize)
{
    ensureResources();
    QPixmap pixmap(pixelSize, pixelSize);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!renderer.isValid())
        return {};
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

QIcon symbolIcon(const QString &name, const QColor &color, int pixelSize)
{
    QIcon icon;
    for (int scale : {1, 2})
        icon.addPixmap(symbol(name, color, pixelSize * scale));
    return icon;
}

QIcon appIcon()
{
    ensureResources();
    return QIcon(QStringLiteral(":/quelton.svg"));
}

} // namespace quelton::Icons

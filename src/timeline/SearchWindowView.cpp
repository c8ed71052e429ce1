#include "timeline/SearchWindowView.h"

#include "timeline/SearchThumbnailLoader.h"
#include "timeline/panels/SearchOverlayView.h"

namespace quelton {

SearchWindowView::SearchWindowView(SearchController::Services services, DatabaseManager *database,
                                   QWidget *parent)
    : QWidget(parent), m_thumbnails(std::make_unique<SearchThumbnailLoader>(database)),
      m_controller(new SearchController(services, this))
{
    setObjectName(QStringLiteral("searchWindowView"));
    m_controller->setSearchOnlyMode(true);
    m_overlay = new SearchOverlayView(m_controller, m_thumbnails->loader(), this);
    connect(m_overlay, &SearchOverlayView::closeRequested, this, &SearchWindowView::closeRequested);
    connect(m_overlay, &SearchOverlayView::openSettingsRequested, this,
            &SearchWindowView::openSettingsRequested);
}

SearchWindowView::~SearchWindowView() = default;

void SearchWindowView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
}

} // namespace quelton

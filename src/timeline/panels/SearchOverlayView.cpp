#include "timeline/panels/SearchOverlayView.h"

#include "core/Preferences.h"
#include "timeline/SearchController.h"
#include "timeline/panels/SearchPanelModel.h"
#include "timeline/panels/SearchPanelView.h"

#include <QLineEdit>

namespace quelton {

SearchOverlayView::SearchOverlayView(SearchController *controller, ThumbnailLoader loadThumbnail,
                                     QWidget *parent)
    : QWidget(parent), m_controller(controller), m_model(new SearchPanelModel(this))
{
    setObjectName(QStringLiteral("searchOverlay"));
    const Preferences &preferences = Preferences::instance();
    m_model->setOffset(QSizeF(preferences.value(QStringLiteral("Quelt.SearchPanelX"), 0.0).toDouble(),
                              preferences.value(QStringLiteral("Quelt.SearchPanelY"), 0.0).toDouble()));
    m_panel = new SearchPanelView(m_model, std::move(loadThumbnail), this);

    connect(m_model, &SearchPanelModel::searchTextEdited, controller, &SearchController::setSearchText);
    connect(m_model, &SearchPanelModel::searchRequested, controller, &SearchController::performSearch);
    connect(m_model, &SearchPanelModel::askAIRequested, controller, &SearchController::askAI);
    connect(m_panel, &SearchPanelView::resultClicked, controller, &SearchController::openSearchResult);
    connect(m_panel, &SearchPanelView::modeRequested, controller, &SearchController::setSearchMode);
    connect(m_panel, &SearchPanelView::closeRequested, this, &SearchOverlayView::closeRequested);
    connect(m_panel, &SearchPanelView::openSettingsRequested, this,
            &SearchOverlayView::openSettingsRequested);
    connect(m_panel, &SearchPanelView::offsetChanged, this, &SearchOverlayView::placePanel);
    connect(controller, &SearchController::changed, this, &SearchOverlayView::pushState);
    connect(controller, &SearchController::focusReleaseRequested, m_panel->input(), &QWidget::clearFocus);
    pushState();
}

void SearchOverlayView::pushState()
{
    m_panel->setSearchText(m_controller->searchText());
    m_model->setInputs(m_controller->panelInputs());
    placePanel();
}

void SearchOverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placePanel();
}

void SearchOverlayView::placePanel()
{
    m_panel->adjustSize();
    const QSizeF offset = m_model->offset();
    const QPoint centre = rect().center();
    const QPoint wanted(centre.x() - m_panel->width() / 2 + int(offset.width()),
                        centre.y() - m_panel->height() / 2 + int(offset.height()));
    // A stored position from another screen layout is brought back so that
    // the title band can be reached.
    const QPoint kept(std::clamp(wanted.x(), 60 - m_panel->width(), std::max(0, width() - 60)),
                      std::clamp(wanted.y(), 0, std::max(0, height() - 40)));
    if (kept != wanted && width() > 0 && height() > 0)
        m_model->setOffset(offset + QSizeF(kept.x() - wanted.x(), kept.y() - wanted.y()));
    m_panel->move(kept);
}

} // namespace quelton

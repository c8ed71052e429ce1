#pragma once

#include "timeline/panels/ThumbnailState.h"

#include <QWidget>

namespace quelton {

class SearchController;
class SearchPanelModel;
class SearchPanelView;

// The search panel over its owner's area: centred and shifted by its stored
// offset ("Quelt.SearchPanelX/Y"), kept in step with the SearchController
// (text, mode, hits, Ask AI state) and forwarding the panel's actions.
class SearchOverlayView : public QWidget
{
    Q_OBJECT
public:
    SearchOverlayView(SearchController *controller, ThumbnailLoader loadThumbnail, QWidget *parent = nullptr);

    SearchPanelView *panel() const { return m_panel; }
    SearchPanelModel *panelModel() const { return m_model; }

signals:
    void closeRequested();
    void openSettingsRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placePanel();
    void pushState();

    SearchController *m_controller;
    SearchPanelModel *m_model;
    SearchPanelView *m_panel;
};

} // namespace quelton

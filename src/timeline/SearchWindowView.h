#pragma once

#include "timeline/SearchController.h"

#include <QWidget>

#include <memory>

namespace quelton {

class DatabaseManager;
class SearchOverlayView;
class SearchThumbnailLoader;

// The content of the search-only timeline window: the search panel over a
// transparent area, with its own search controller and thumbnail loader.
class SearchWindowView : public QWidget
{
    Q_OBJECT
public:
    SearchWindowView(SearchController::Services services, DatabaseManager *database,
                     QWidget *parent = nullptr);
    ~SearchWindowView() override;

    SearchController *controller() const { return m_controller; }
    SearchOverlayView *overlay() const { return m_overlay; }

signals:
    void closeRequested();
    void openSettingsRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<SearchThumbnailLoader> m_thumbnails;
    SearchController *m_controller;
    SearchOverlayView *m_overlay;
};

} // namespace quelton

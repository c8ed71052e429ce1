#pragma once

#include "timeline/panels/ThumbnailState.h"

#include <QString>
#include <QThreadPool>

#include <memory>

namespace quelton {

class DatabaseManager;

// Thumbnails of search hits: the frame of the screen recording covering the
// hit's moment, at most 160 × 100, decoded off the GUI thread. A moment
// without a screen recording gives "Only audio", a frame that cannot be
// read "No preview".
//
// Threads: load() is called on the GUI thread; decoding runs on the
// loader's own pool.
class SearchThumbnailLoader
{
public:
    // `recordingsFolder` empty: the app's recordings folder.
    explicit SearchThumbnailLoader(DatabaseManager *database, QString recordingsFolder = {});
    ~SearchThumbnailLoader();

    QCoro::Task<ThumbnailState> load(SearchResult result);
    // A ThumbnailLoader that may outlive this object (loads then share its
    // state until they end).
    ThumbnailLoader loader();

private:
    struct State
    {
        DatabaseManager *database = nullptr;
        QString recordingsFolder;
        QThreadPool workers;
    };
    static QCoro::Task<ThumbnailState> run(std::shared_ptr<State> state, SearchResult result);

    std::shared_ptr<State> m_state;
};

} // namespace quelton

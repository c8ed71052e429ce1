#pragma once

#include "core/CancelToken.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace quelton {

// Asks the model hub which commit a revision of a repository points to
// ("GET <base>api/models/<id>/revision/<rev>" → {"sha": ...}), so that a
// download fetches every file from that one commit. The addresses follow the
// downloader's rules (https or loopback http, percent-encoded segments, no
// redirect). Throws QueltHubDownloaderError; runs on the calling thread's
// event loop without blocking it.
QCoro::Task<QString> resolveHubCommit(QUrl baseUrl, QString repoId, QString revision,
                                      CancelToken cancel = {});

} // namespace quelton

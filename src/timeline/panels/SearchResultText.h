#pragma once

#include "index/SearchResult.h"

#include <QString>

namespace quelton::searchresulttext {

// An excerpt of `text` around the first case-insensitive occurrence of the
// trimmed `query`: `contextWords` words on either side, at most `maxWords`
// words, "…" where words were left out. Without the query in the text: the
// text itself when it has at most `maxWords` words, else its first words.
QString makeSnippet(const QString &text, const QString &query, int contextWords = 5, int maxWords = 40);

// The row's headline: the excerpt, or "Match at <time label>" for an empty text.
QString headline(const SearchResult &result, const QString &query, const QString &timeLabel);

// "AUDIO: EXACT", "SCREEN: MEANING", ...
QString badgeText(const SearchResult &result);
// "87%" for a hit by meaning; empty for an exact hit.
QString scoreText(const SearchResult &result);

} // namespace quelton::searchresulttext

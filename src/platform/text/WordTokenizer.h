#pragma once

#include <QString>
#include <QStringList>

namespace quelton {

// The words of a text by Unicode word boundaries (ICU), without spaces and
// punctuation: "Hello, мир!" gives "Hello", "мир".
//
// Threads: any thread; each call uses its own break iterator.
class WordTokenizer
{
public:
    static QStringList words(const QString &text);
};

} // namespace quelton

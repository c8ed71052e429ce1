#pragma once

#include "platform/ocr/RecognizedLine.h"

#include <QImage>
#include <QList>

#include <memory>

namespace quelton {

// Reads the lines of text in a picture. Implementations are used by one
// thread at a time; make one per worker thread.
class TextRecognizer
{
public:
    virtual ~TextRecognizer() = default;
    // The lines found, in no particular order; empty when none or on failure.
    virtual QList<RecognizedLine> recognizeLines(const QImage &image) = 0;

    // The recogniser of this build: Tesseract with English and Russian, or a
    // null recogniser (finds nothing) when QUELTON_TEXT_RECOGNIZER=null or
    // Tesseract's language data cannot be loaded.
    static std::unique_ptr<TextRecognizer> create();
};

} // namespace quelton

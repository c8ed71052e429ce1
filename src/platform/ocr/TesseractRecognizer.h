#pragma once

#include "platform/ocr/TextRecognizer.h"

#include <memory>

namespace tesseract {
class TessBaseAPI;
}

namespace quelton {

// Tesseract (LSTM engine, "eng+rus"), one engine per object. The picture is
// read at its full size (screen text is small: scaling it down loses it),
// as grey. Lines come from Tesseract's text-line level with its confidence
// (0…100) scaled to 0…1. Parallelism comes from one recogniser per worker;
// the process runs with OMP_THREAD_LIMIT=1 (OpenMpLimit.h), so Tesseract's
// own loops do not start teams of their own.
//
// Threads: one thread at a time per object.
class TesseractRecognizer : public TextRecognizer
{
public:
    // Throws std::runtime_error when the engine or its languages cannot load.
    explicit TesseractRecognizer(const char *languages = "eng+rus");
    ~TesseractRecognizer() override;

    QList<RecognizedLine> recognizeLines(const QImage &image) override;

private:
    struct ApiDeleter
    {
        void operator()(tesseract::TessBaseAPI *api) const;
    };
    std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter> m_api;
};

} // namespace quelton

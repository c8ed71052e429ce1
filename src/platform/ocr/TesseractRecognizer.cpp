#include "platform/ocr/TesseractRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QtGlobal>

#include <memory>
#include <stdexcept>

namespace quelton {

namespace {

class NullRecognizer : public TextRecognizer
{
public:
    QList<RecognizedLine> recognizeLines(const QImage &) override { return {}; }
};

} // namespace

std::unique_ptr<TextRecognizer> TextRecognizer::create()
{
    if (qEnvironmentVariable("QUELTON_TEXT_RECOGNIZER") == QLatin1String("null"))
        return std::make_unique<NullRecognizer>();
    try {
        return std::make_unique<TesseractRecognizer>();
    } catch (const std::exception &) {
        return std::make_unique<NullRecognizer>();
    }
}

void TesseractRecognizer::ApiDeleter::operator()(tesseract::TessBaseAPI *api) const
{
    api->End();
    delete api;
}

TesseractRecognizer::TesseractRecognizer(const char *languages)
{
    m_api.reset(new tesseract::TessBaseAPI());
    if (m_api->Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0)
        throw std::runtime_error(std::string("Tesseract could not load the languages ") + languages);
    m_api->SetPageSegMode(tesseract::PSM_AUTO);
    // No dictionary of user words, no debug output files.
    m_api->SetVariable("debug_file", "/dev/null");
}

TesseractRecognizer::~TesseractRecognizer() = default;

QList<RecognizedLine> TesseractRecognizer::recognizeLines(const QImage &image)
{
    QList<RecognizedLine> lines;
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return lines;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    m_api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    m_api->SetSourceResolution(96); // a screen, not a scan
    if (m_api->Recognize(nullptr) != 0) {
        m_api->Clear();
        return lines;
    }
    std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
    const double width = grey.width();
    const double height = grey.height();
    const tesseract::PageIteratorLevel level = tesseract::RIL_TEXTLINE;
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(level));
            if (!text)
                continue;
            const QString line = QString::fromUtf8(text.get()).trimmed();
            int left = 0, top = 0, right = 0, bottom = 0;
            if (line.isEmpty() || !it->BoundingBox(level, &left, &top, &right, &bottom))
                continue;
            // Tesseract's origin is the top-left corner; ours the lower-left.
            const QRectF box(left / width, 1.0 - bottom / height, (right - left) / width,
                             (bottom - top) / height);
            const float confidence = std::clamp(it->Confidence(level) / 100.0f, 0.0f, 1.0f);
            lines.append(RecognizedLine{line, box, confidence});
        } while (it->Next(level));
    }
    m_api->Clear();
    return lines;
}

} // namespace quelton

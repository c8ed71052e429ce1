#include "AskAIAgentTurn.h"

#include "assistant/AskAIError.h"
#include "index/EmbeddingService.h"
#include "store/DatabaseManager.h"

#include <QDateTime>
#include <QStringList>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace quelton {

namespace {

QString noSuchCitation(qint64 n)
{
    return QStringLiteral("Цитаты [%1] не существует. Сначала вызови search_recordings.").arg(n);
}

QString decodeQuery(const QString &tool, const QJsonObject &arguments)
{
    const QJsonValue value = arguments.value(QStringLiteral("query"));
    if (!value.isString())
        throw AskAIError::invalidToolArguments(tool, QStringLiteral("\"query\" is missing or not a string"));
    const QString query = value.toString();
    if (query.size() > AskAIAgentTurn::MaxQueryLength)
        throw AskAIError::invalidToolArguments(
            tool,
            QStringLiteral("\"query\" is longer than %1 characters").arg(AskAIAgentTurn::MaxQueryLength));
    return query;
}

qint64 decodeCitationNumber(const QString &tool, const QJsonObject &arguments)
{
    const QJsonValue value = arguments.value(QStringLiteral("citationNumber"));
    const double number = value.toDouble(NAN);
    // Whole numbers only, and within the signed 64-bit range.
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number ||
        std::fabs(number) >= 9.2e18)
        throw AskAIError::invalidToolArguments(
            tool, QStringLiteral("\"citationNumber\" is missing or not an integer"));
    return qint64(number);
}

} // namespace

AskAIAgentTurn::AskAIAgentTurn(EmbeddingService *embeddingService, DatabaseManager *databaseManager)
    : m_embeddingService(embeddingService), m_databaseManager(databaseManager)
{}

const QList<ToolDefinition> &AskAIAgentTurn::makeTools()
{
    static const QList<ToolDefinition> tools{
        {QStringLiteral("search_recordings"),
         QStringLiteral(
             "Ищет фрагменты, соответствующие запросу, среди двух источников сразу: расшифровки АУДИО (речь, "
             "распознанная в текст — находится и по точному совпадению, и по смыслу/перефразировке) и "
             "распознанный OCR-ом текст с ЭКРАНА (что было видно на мониторе — находится ТОЛЬКО по точному "
             "текстовому совпадению, поиск по смыслу для экрана не поддерживается, поэтому для экранного "
             "текста "
             "важно пробовать точные слова/фразы, а не пересказывать своими словами). Тип источника указан в "
             "каждом найденном фрагменте. В найденных аудио-фрагментах НЕ передаётся, кто именно говорил — "
             "атрибуция по говорящим не указывается, даже для записей с несколькими участниками. Вызывай "
             "несколько раз с разными формулировками, если первый поиск не нашёл нужного."),
         {{QStringLiteral("query"), QStringLiteral("string"),
           QStringLiteral("Что искать — можно переформулировать или сузить вопрос пользователя."), true}}},
        {QStringLiteral("expand_context"),
         QStringLiteral("Получить больше окружающего текста вокруг конкретного номера цитаты, возвращённого "
                        "search_recordings, когда короткого отрывка не хватает, чтобы уверенно ответить."),
         {{QStringLiteral("citationNumber"), QStringLiteral("integer"),
           QStringLiteral("Номер [N] цитаты, которую нужно расширить."), true}}},
        {QStringLiteral("get_screen_text"),
         QStringLiteral(
             "Посмотреть текст, который был виден на экране (OCR) в районе момента конкретной цитаты — "
             "полезно, если сама цитата аудио, но хочется понять, что было на экране в тот же момент "
             "(например, какой документ или сайт). Может вернуть «нет данных», если в этот момент шла "
             "только аудиозапись без видео, либо запись ещё не обработана OCR."),
         {{QStringLiteral("citationNumber"), QStringLiteral("integer"),
           QStringLiteral("Номер [N] цитаты для проверки."), true}}},
    };
    return tools;
}

QCoro::Task<QString> AskAIAgentTurn::handleToolCall(QString name, QJsonObject arguments)
{
    m_currentTurnText.clear();
    ++m_toolCallCount;
    if (m_toolCallCount >= FailingCall)
        throw AskAIError::toolCallBudgetExceeded();
    if (m_toolCallCount >= BudgetTextFromCall)
        co_return QStringLiteral(
            "Лимит вызовов инструментов исчерпан — ответь на вопрос пользователя сейчас, "
            "используя только уже собранную информацию, и прямо скажи, если не уверен "
            "полностью.");
    if (name == QLatin1String("search_recordings")) {
        const QString query = decodeQuery(name, arguments);
        co_return co_await searchRecordings(query);
    }
    if (name == QLatin1String("expand_context")) {
        const qint64 n = decodeCitationNumber(name, arguments);
        co_return co_await expandContext(n);
    }
    if (name == QLatin1String("get_screen_text")) {
        const qint64 n = decodeCitationNumber(name, arguments);
        co_return co_await getScreenText(n);
    }
    co_return QStringLiteral("Неизвестный инструмент «%1».").arg(name);
}

QString AskAIAgentTurn::formatCitationLine(int position, const SearchResult &hit, int base)
{
    const QString date = hit.absoluteTime.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
    const QString source =
        hit.sourceType == SegmentSourceType::Ocr ? QStringLiteral("экран (OCR)") : QStringLiteral("аудио");
    const QString match = hit.matchType == MatchType::Semantic ? QStringLiteral("смысловое совпадение")
                                                               : QStringLiteral("точное совпадение");
    return QStringLiteral("[%1] (%2, %3, %4) %5").arg(base + position + 1).arg(date, source, match, hit.text);
}

QCoro::Task<QString> AskAIAgentTurn::searchRecordings(QString query)
{
    const QList<SearchResult> results = co_await m_embeddingService->search(query, SearchLimit, true, true);
    if (results.isEmpty())
        co_return QStringLiteral(
            "Ничего не найдено по запросу «%1». Попробуй другую формулировку или ответь, "
            "что не удалось найти информацию.")
            .arg(query);
    const int base = int(m_citations.size());
    m_citations.append(results);
    QStringList lines;
    for (int i = 0; i < results.size(); ++i)
        lines.append(formatCitationLine(i, results[i], base));
    co_return QStringLiteral("Найдено результатов: %1:\n").arg(results.size()) +
        lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> AskAIAgentTurn::expandContext(qint64 n)
{
    if (n < 1 || n > m_citations.size())
        co_return noSuchCitation(n);
    const SearchResult hit = m_citations.at(n - 1);
    const QList<SearchResult> hits{hit};
    const QHash<qint64, QString> expanded = co_await m_embeddingService->expandContext(hits, 300, 300.0);
    const QString text = expanded.contains(hit.id) ? expanded.value(hit.id) : hit.text;
    co_return QStringLiteral("Расширенный контекст для [%1]:\n").arg(n) + text;
}

QCoro::Task<QString> AskAIAgentTurn::getScreenText(qint64 n)
{
    if (n < 1 || n > m_citations.size())
        co_return noSuchCitation(n);
    const SearchResult hit = m_citations.at(n - 1);
    std::optional<RecordingSegment> recording;
    try {
        auto finding = m_databaseManager->fetchVideoRecordingAt(hit.absoluteTime);
        recording = co_await finding;
    } catch (...) {
        recording.reset(); // a failed query counts as no recording
    }
    if (!recording)
        co_return QStringLiteral(
            "На момент цитаты [%1] нет видеозаписи экрана (например, это была запись только "
            "звука) — текста с экрана нет.")
            .arg(n);
    const double t = double(recording->startTime.msecsTo(hit.absoluteTime)) / 1000.0;
    QList<OCRObservation> observations;
    try {
        auto reading = m_databaseManager->fetchOCRObservations(recording->id);
        observations = co_await reading;
    } catch (...) {
        observations.clear(); // a failed query counts as no screen text
    }
    QList<OCRObservation> kept;
    for (const auto &o : std::as_const(observations))
        if (o.endOffset >= t - 20.0 && o.startOffset <= t + 20.0)
            kept.append(o);
    std::stable_sort(kept.begin(), kept.end(), [](const OCRObservation &a, const OCRObservation &b) {
        return a.startOffset < b.startOffset;
    });
    if (kept.isEmpty())
        co_return QStringLiteral(
            "Текст с экрана вокруг цитаты [%1] не найден — либо экран не показывал "
            "распознаваемого текста в этот момент, либо эта запись ещё не обработана OCR.")
            .arg(n);
    QStringList texts;
    for (const auto &o : std::as_const(kept))
        texts.append(o.text);
    co_return QStringLiteral("Текст с экрана рядом с [%1]: ").arg(n) + texts.join(QStringLiteral(" / "));
}

} // namespace quelton

#include "AskAIManager.h"

#include "assistant/AskAIAgentTurn.h"
#include "assistant/AskAIError.h"
#include "assistant/ModelService.h"
#include "ml/MlError.h"
#include "ml/runtime/ChatSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace quelton {

namespace {

// One tool call handed from the worker to the GUI thread and its answer.
struct ToolHop
{
    std::mutex mutex;
    std::condition_variable_any answered;
    bool done = false; // guarded by mutex
    std::string result;
    std::exception_ptr error;
};

QJsonValue toQJson(const ml::Json &value)
{
    const QJsonDocument wrapped =
        QJsonDocument::fromJson(QByteArray::fromStdString(ml::Json{{"v", value}}.dump()));
    return wrapped.object().value(QStringLiteral("v"));
}

// Runs the tool on the GUI thread, sends its two events, then wakes the worker.
QCoro::Task<void> runToolCall(std::shared_ptr<ToolHop> hop, std::shared_ptr<AskAIAgentTurn> turn,
                              QString name, QJsonObject arguments, QString renderedArguments,
                              QPointer<AskAIStream> target)
{
    QString result;
    std::exception_ptr error;
    if (target)
        target->setToolCallRunning(true);
    try {
        result = co_await turn->handleToolCall(name, arguments);
    } catch (...) {
        error = std::current_exception();
    }
    if (target)
        target->setToolCallRunning(false);
    if (!error && target) {
        target->append(AskAIEvent::toolCall(name, renderedArguments, result));
        target->append(AskAIEvent::citationList(turn->citations()));
    }
    {
        std::lock_guard lock(hop->mutex);
        hop->done = true;
        hop->result = result.toStdString();
        hop->error = error;
    }
    hop->answered.notify_all();
}

} // namespace

AskAIManager::AskAIManager(EmbeddingService *embeddingService, ModelService *modelService,
                           DatabaseManager *databaseManager, QObject *parent)
    : QObject(parent), m_embeddingService(embeddingService), m_modelService(modelService),
      m_databaseManager(databaseManager)
{
    qRegisterMetaType<AskAIEvent>();
    qRegisterMetaType<StreamEnd>();
}

AskAIManager::~AskAIManager()
{
    std::vector<std::shared_ptr<ModelJobQueue::Ticket>> running;
    for (const auto &weak : m_questions)
        if (auto ticket = weak.lock())
            running.push_back(std::move(ticket));
    for (const auto &ticket : running)
        ticket->cancel();
    for (const auto &ticket : running)
        ticket->waitUntilEnded();
    // Their streams end now: the job queue may be gone before it reports.
    for (const auto &stream : std::as_const(m_streams))
        if (stream)
            stream->finish({StreamEnd::Kind::Cancelled, QStringLiteral("The operation was cancelled.")});
}

const QString &AskAIManager::systemPrompt()
{
    static const QString prompt =
        QStringList{
            QStringLiteral(
                "Ты — AI-ассистент Quelton, локального приложения для Linux, которое непрерывно записывает "
                "экран и "
                "аудио пользователя на его собственном компьютере (митинги, звонки, повседневная работа) и "
                "превращает "
                "это в личный поисковый архив — полностью локально, без облака. Ты отвечаешь на вопросы о "
                "собственной "
                "записанной истории пользователя, используя предоставленные инструменты — search_recordings, "
                "expand_context и get_screen_text. Никогда не отвечай на основе своих общих знаний; "
                "используй только "
                "то, что возвращают эти инструменты."),
            QStringLiteral("Результаты search_recordings приходят из двух источников: РАСШИФРОВАННОЙ РЕЧИ "
                           "(аудио, распознанное в "
                           "текст) и распознанного OCR-ом ТЕКСТА С ЭКРАНА (что было видно на мониторе). "
                           "Источник указан у каждой "
                           "цитаты явно. get_screen_text может ответить, что данных нет — это нормально "
                           "(запись была только со "
                           "звуком без видео, либо ещё не обработана OCR), а не ошибка. Каждая цитата "
                           "помечена временем, "
                           "источником (аудио/экран) и типом совпадения (точное/смысловое)."),
            QStringLiteral("Важное ограничение: в цитатах НЕ указано, кто именно говорил — даже если запись "
                           "митинга с несколькими "
                           "участниками, атрибуция по говорящим сейчас не передаётся. Не придумывай и не "
                           "угадывай, кто произнёс "
                           "ту или иную фразу, если это не сказано явно в самом тексте цитаты."),
            QStringLiteral("Всегда сначала вызывай search_recordings. Если результаты не дают полного ответа "
                           "на вопрос, попробуй "
                           "переформулировать запрос или вызови expand_context для конкретного номера "
                           "цитаты, чтобы получить "
                           "больше окружающего текста. Ссылайся на каждое утверждение прямо в тексте, "
                           "используя номера цитат из "
                           "результатов инструментов, например [1], [2]."),
            QStringLiteral(
                "Если после поиска ты всё равно не можешь найти ответ, скажи об этом прямо, вместо того "
                "чтобы гадать."),
            QStringLiteral(
                "Когда у тебя готов финальный ответ пользователю (не вызов инструмента) — оберни ТОЛЬКО этот "
                "ответ в "
                "теги <final_answer>...</final_answer>. Не оборачивай в эти теги промежуточные рассуждения "
                "или "
                "планирование следующего шага — только сам ответ, который должен увидеть пользователь."),
            QStringLiteral("Отвечай на том языке, на котором задан вопрос пользователя."),
        }
            .join(QStringLiteral("\n\n"));
    return prompt;
}

ml::GenerationSettings AskAIManager::generationSettings()
{
    ml::GenerationSettings settings;
    settings.maxTokens.reset();
    settings.temperature = 0.6f;
    settings.topP = 1.0f;
    settings.topK = 0;
    settings.minP = 0.0f;
    settings.prefillStepSize = 512;
    return settings;
}

QStringList AskAIManager::formatToolArguments(const QList<QPair<QString, QJsonValue>> &arguments)
{
    QStringList texts;
    for (const auto &[key, value] : arguments) {
        QString rendered;
        switch (value.type()) {
        case QJsonValue::String:
            rendered = QStringLiteral("string(\"%1\")").arg(value.toString());
            break;
        case QJsonValue::Double: {
            const double number = value.toDouble();
            if (std::trunc(number) == number && std::fabs(number) < 9.2e18)
                rendered = QStringLiteral("int(%1)").arg(qint64(number));
            else
                rendered = QStringLiteral("double(%1)").arg(number);
            break;
        }
        case QJsonValue::Bool:
            rendered = QStringLiteral("bool(%1)")
                           .arg(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            break;
        case QJsonValue::Array:
            rendered =
                QStringLiteral("array(%1)")
                    .arg(QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
            break;
        case QJsonValue::Object:
            rendered =
                QStringLiteral("object(%1)")
                    .arg(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
            break;
        default:
            rendered = QStringLiteral("null");
            break;
        }
        texts.append(key + QStringLiteral(": ") + rendered);
    }
    return texts;
}

QString AskAIManager::extractFinalAnswer(const QString &text)
{
    static const QString open = QStringLiteral("<final_answer>");
    static const QString close = QStringLiteral("</final_answer>");
    const qsizetype start = text.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0)
        return text.trimmed();
    const QString after = text.mid(start + open.size());
    const qsizetype end = after.indexOf(close, 0, Qt::CaseInsensitive);
    return (end < 0 ? after : after.left(end)).trimmed();
}

QList<qint64> AskAIManager::extractCitedNumbers(const QString &text)
{
    static const QRegularExpression citation(QStringLiteral("\\[(\\d+)\\]"));
    QList<qint64> numbers;
    for (auto it = citation.globalMatch(text); it.hasNext();) {
        bool ok = false;
        const qint64 number = it.next().captured(1).toLongLong(&ok);
        if (ok && !numbers.contains(number))
            numbers.append(number);
    }
    return numbers;
}

std::unique_ptr<AskAIStream> AskAIManager::ask(const QString &question)
{
    auto stream = std::make_unique<AskAIStream>();
    QPointer<AskAIStream> target = stream.get();
    ModelJobQueue *jobs = &m_modelService->jobQueue();
    const QString modelID = m_modelService->chatModelID();
    const auto entry = modelID.isNull() ? std::nullopt : m_modelService->entry(modelID);
    auto model = entry ? m_modelService->loadedModel(entry->id) : nullptr;
    if (!entry || m_modelService->loadState(entry->id).kind != ModelLoadState::Kind::Loaded || !model) {
        const StreamEnd end{StreamEnd::Kind::Failed, AskAIError::noModelSelected().description()};
        jobs->post([target, end] {
            if (target)
                target->finish(end);
        });
        return stream;
    }

    auto turn = std::make_shared<AskAIAgentTurn>(m_embeddingService, m_databaseManager);
    ml::Json tools = ml::Json::array();
    for (const auto &tool : AskAIAgentTurn::makeTools())
        tools.push_back(ml::Json::parse(tool.schemaJson().toStdString()));

    auto work = [jobs, turn, target, tools, question = question.toStdString()](
                    const std::shared_ptr<ml::LanguageModel> &languageModel, std::stop_token stop) {
        auto dispatcher = [jobs, turn, target, stop](const ml::ToolCall &call) -> std::string {
            const QString name = QString::fromStdString(call.name);
            QList<QPair<QString, QJsonValue>> ordered;
            QJsonObject arguments;
            for (auto it = call.arguments.begin(); it != call.arguments.end(); ++it) {
                const QString key = QString::fromStdString(it.key());
                const QJsonValue value = toQJson(it.value());
                ordered.append({key, value});
                arguments.insert(key, value);
            }
            const QString rendered = formatToolArguments(ordered).join(QStringLiteral(", "));
            auto hop = std::make_shared<ToolHop>();
            jobs->post([hop, turn, name, arguments, rendered, target] {
                runToolCall(hop, turn, name, arguments, rendered, target);
            });
            std::unique_lock lock(hop->mutex);
            hop->answered.wait(lock, stop, [&] { return hop->done; });
            if (!hop->done)
                throw ml::MlError(ml::MlErrorCode::Cancelled, "Generation was cancelled");
            if (hop->error)
                std::rethrow_exception(hop->error);
            return hop->result;
        };
        ml::ChatSession session(languageModel, systemPrompt().toStdString(), tools, generationSettings(),
                                dispatcher);
        session.respond(
            question,
            [jobs, turn, target](const ml::GenerationEvent &event) {
                if (event.kind != ml::GenerationEvent::Kind::Text)
                    return; // tool calls are reported once they ran
                const QString text = QString::fromStdString(event.text);
                jobs->post([turn, target, text] {
                    if (!target)
                        return;
                    turn->appendTurnText(text);
                    target->append(AskAIEvent::answerChunk(text));
                });
            },
            stop);
    };

    auto done = [turn, target](std::exception_ptr error) {
        if (!target)
            return;
        if (error) {
            target->finish(StreamEnd::fromException(error));
            return;
        }
        const QString answer = extractFinalAnswer(turn->currentTurnText());
        QList<qint64> cited;
        // A number with no citation behind it would link to nothing.
        for (const qint64 n : extractCitedNumbers(answer))
            if (n >= 1 && n <= turn->citations().size())
                cited.append(n);
        target->append(AskAIEvent::finalAnswer(answer, cited));
        target->finish({StreamEnd::Kind::Finished, {}});
    };

    auto ticket = jobs->enqueue(entry->id, std::move(model), std::move(work), std::move(done));
    std::erase_if(m_questions, [](const auto &weak) { return weak.expired(); });
    m_streams.removeIf([](const QPointer<AskAIStream> &s) { return !s || s->isEnded(); });
    m_questions.push_back(ticket);
    m_streams.append(target);
    stream->setTicket(std::move(ticket));
    return stream;
}

} // namespace quelton

#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

namespace quelton {

class AskAIManager;
class ModelService;
struct AskAIEvent;
struct StreamEnd;

// State and rules of the models tab's Ask AI test: a question run through
// the real Ask AI pipeline against the recorded history, showing each step
// (answer text as it streams, tool calls with their results, the final
// answer with its cited numbers). A newer question drops the older run's
// late events.
//
// Threads: the GUI thread.
class AskAITestViewModel : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        enum class Kind
        {
            AnswerText,
            ToolCall,
            FinalAnswer
        };
        QUuid id;
        Kind kind = Kind::AnswerText;
        QString text;      // AnswerText, FinalAnswer
        QString toolName;  // ToolCall
        QString arguments; // ToolCall
        QString result;    // ToolCall
        QList<qint64> citedNumbers;
    };

    AskAITestViewModel(AskAIManager *askAIManager, ModelService *modelService, QObject *parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    const QList<Entry> &transcript() const { return m_transcript; }
    bool isRunning() const { return m_isRunning; }
    // Null while there is none.
    QString errorMessage() const { return m_errorMessage; }
    bool hasChatModel() const;
    bool canEditQuery() const { return hasChatModel() && !m_isRunning; }
    bool canAsk() const;
    bool showsThinking() const { return m_isRunning && m_transcript.isEmpty(); }
    static QString toolCallLine(const Entry &entry);        // "name(arguments)"
    static QString citesText(const QList<qint64> &numbers); // "· cites [1], [3]"; empty for none

    void runAskAI();

signals:
    void changed();

private:
    void consume(const AskAIEvent &event);
    void finish(const StreamEnd &end);
    void append(Entry entry);

    AskAIManager *m_askAIManager;
    ModelService *m_modelService;
    QString m_query;
    QList<Entry> m_transcript;
    bool m_isRunning = false;
    QString m_errorMessage;
    quint64 m_run = 0;
};

} // namespace quelton

#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// The errors that end an Ask AI question, with their readable descriptions.
class AskAIError : public std::runtime_error
{
public:
    enum class Kind
    {
        None = 0,
        NoModelSelected,        // no chat model chosen, or it is not loaded
        ToolCallBudgetExceeded, // the 10th tool call of a question
        InvalidToolArguments,   // arguments that do not decode into the tool's input
    };

    AskAIError(Kind kind, const QString &description)
        : std::runtime_error(description.toStdString()), m_kind(kind), m_description(description)
    {}

    static AskAIError noModelSelected()
    {
        return {Kind::NoModelSelected,
                QStringLiteral("No chat model is loaded. Load one in Settings → Models first.")};
    }
    static AskAIError toolCallBudgetExceeded()
    {
        return {Kind::ToolCallBudgetExceeded,
                QStringLiteral("The model kept calling tools past the safety limit without answering.")};
    }
    static AskAIError invalidToolArguments(const QString &tool, const QString &problem)
    {
        return {
            Kind::InvalidToolArguments,
            QStringLiteral("The model called %1 with arguments that cannot be used: %2").arg(tool, problem)};
    }

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }

private:
    Kind m_kind;
    QString m_description;
};

} // namespace quelton

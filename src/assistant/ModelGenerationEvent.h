#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace quelton {

// One item of a plain generation: a piece of text, or a tool call that the
// model wrote (its function name and arguments). Plain value.
struct ModelGenerationEvent
{
    enum class Kind
    {
        Text = 0,
        ToolCall,
    };
    Kind kind = Kind::Text;
    QString text;          // Text: the piece, to be appended to what came before
    QString toolName;      // ToolCall
    QJsonObject arguments; // ToolCall: argument name → JSON value

    static ModelGenerationEvent textPiece(const QString &text) { return {Kind::Text, text, {}, {}}; }
    static ModelGenerationEvent toolCall(const QString &name, const QJsonObject &arguments)
    {
        return {Kind::ToolCall, {}, name, arguments};
    }
    bool operator==(const ModelGenerationEvent &) const = default;
};

} // namespace quelton

Q_DECLARE_METATYPE(quelton::ModelGenerationEvent)

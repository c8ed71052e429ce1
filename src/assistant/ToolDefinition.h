#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace quelton {

// A tool offered to a language model: its name, description and parameters.
// It carries the schema only; running a call is the caller's business.
struct ToolDefinition
{
    struct Parameter
    {
        QString name;
        QString type; // JSON-Schema type: "string", "integer", ...
        QString description;
        bool required = true;
        bool operator==(const Parameter &) const = default;
    };
    QString name;
    QString description;
    QList<Parameter> parameters;

    // The function-tool schema the chat templates read:
    // {"type": "function", "function": {"name", "description",
    //  "parameters": {"type": "object", "properties": {...}, "required": [...]}}}
    // with the properties in parameter order.
    QByteArray schemaJson() const;

    bool operator==(const ToolDefinition &) const = default;
};

} // namespace quelton

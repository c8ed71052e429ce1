#include "ToolDefinition.h"

#include <nlohmann/json.hpp>

namespace quelton {

QByteArray ToolDefinition::schemaJson() const
{
    // QJsonObject sorts its keys; the properties keep parameter order here.
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    nlohmann::ordered_json required = nlohmann::ordered_json::array();
    for (const auto &p : parameters) {
        properties[p.name.toStdString()] = {{"type", p.type.toStdString()},
                                            {"description", p.description.toStdString()}};
        if (p.required)
            required.push_back(p.name.toStdString());
    }
    const nlohmann::ordered_json schema = {
        {"type", "function"},
        {"function",
         {{"name", name.toStdString()},
          {"description", description.toStdString()},
          {"parameters", {{"type", "object"}, {"properties", properties}, {"required", required}}}}}};
    return QByteArray::fromStdString(schema.dump());
}

} // namespace quelton

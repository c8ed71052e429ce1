#include "TestAssignTaskTool.h"

#include <stdexcept>

namespace quelton {

namespace {

QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw std::invalid_argument(
            QStringLiteral("\"%1\" is missing or not a string").arg(key).toStdString());
    return value.toString();
}

} // namespace

TestAssignTaskInput TestAssignTaskInput::fromJson(const QJsonObject &object)
{
    return {requiredString(object, QStringLiteral("assignee")),
            requiredString(object, QStringLiteral("task"))};
}

QJsonObject TestAssignTaskInput::toJson() const
{
    return {{QStringLiteral("assignee"), assignee}, {QStringLiteral("task"), task}};
}

const ToolDefinition &makeAssignTaskTestTool()
{
    static const ToolDefinition tool{
        QStringLiteral("assign_task"),
        QStringLiteral("Assign an action item to a person mentioned in the message"),
        {{QStringLiteral("assignee"), QStringLiteral("string"), QStringLiteral("Who should do the task"),
          true},
         {QStringLiteral("task"), QStringLiteral("string"), QStringLiteral("What needs to be done"), true}}};
    return tool;
}

QString assignTaskTestResult(const TestAssignTaskInput &input)
{
    return QStringLiteral("assigned: ") + input.assignee + QStringLiteral(" → ") + input.task;
}

} // namespace quelton

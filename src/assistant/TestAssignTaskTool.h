#pragma once

#include "assistant/ToolDefinition.h"

#include <QJsonObject>
#include <QString>

namespace quelton {

// The argument record of the models tab's test tool "assign_task".
struct TestAssignTaskInput
{
    QString assignee;
    QString task;

    // Exactly the keys "assignee" and "task", both strings; throws
    // std::invalid_argument naming the key otherwise.
    static TestAssignTaskInput fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const TestAssignTaskInput &) const = default;
};

// The test tool that shows whether a loaded model calls tools: built once,
// shared for the life of the process. Nothing runs it; the models tab hands
// its schema to ModelService::generate and shows the calls that come back.
const ToolDefinition &makeAssignTaskTestTool();

// What the tool's handler would answer: "assigned: <assignee> → <task>".
QString assignTaskTestResult(const TestAssignTaskInput &input);

} // namespace quelton

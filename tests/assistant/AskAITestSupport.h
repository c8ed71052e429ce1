#pragma once

#include "store/DatabaseManager.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

namespace quelton::test {

// Writes a scripted chat model (make_scripted_model.py) into the models
// folder under `id`: round N of an answer replies steps[N].
QString installScriptedModel(const QString &id, const QStringList &steps);

// A real database with a few recordings and segments for the search tools.
struct RecordFixture
{
    std::unique_ptr<DatabaseManager> database;
    QDateTime start; // where the recordings begin

    // An audio recording of 60 s at `start`, and a screen recording
    // (display 1) of 60 s at start + 120 s.
    QString audioID;
    QString screenID;

    // Adds a semantic segment (no embedding) of `recordingID` at `offset`
    // seconds into it.
    void addSegment(const QString &recordingID, double offset, const QString &text,
                    const QString &sourceType = QStringLiteral("audio"));
    void addTranscript(const QString &recordingID, double startOffset, double endOffset, const QString &text);
    void addScreenText(const QString &recordingID, double startOffset, double endOffset, const QString &text);
};
RecordFixture makeRecordFixture();

} // namespace quelton::test

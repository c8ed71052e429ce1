#include "AskAITestSupport.h"

#include "AssistantTestSupport.h"
#include "store/Connection.h"
#include "store/Statement.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUuid>

#include <stdexcept>

namespace quelton::test {

QString installScriptedModel(const QString &id, const QStringList &steps)
{
    const QString folder = testModelsFolder() + QLatin1Char('/') + id;
    QDir(folder).removeRecursively();
    const QByteArray script = QJsonDocument(QJsonArray::fromStringList(steps)).toJson(QJsonDocument::Compact);
    const int status =
        QProcess::execute(QStringLiteral(QUELTON_PYTHON3), {QStringLiteral(QUELTON_ASSISTANT_TEST_DIR) +
                                                                QStringLiteral("/make_scripted_model.py"),
                                                            folder, QString::fromUtf8(script)});
    if (status != 0)
        throw std::runtime_error("make_scripted_model.py failed");
    return folder;
}

namespace {

RecordingSegment recording(const QDateTime &start, const QString &kind)
{
    RecordingSegment r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    r.startTime = start;
    r.endTime = start.addSecs(60);
    r.fileSize = 1000;
    if (kind == QLatin1String("audio")) {
        r.displayID = QStringLiteral("microphone");
        r.filePath = QStringLiteral("audio_test.m4a");
        r.codec = QStringLiteral("aac");
        r.mediaType = QStringLiteral("audio");
    } else {
        r.displayID = QStringLiteral("1");
        r.filePath = QStringLiteral("/tmp/chunk_test_display1.mp4");
        r.width = 1920;
        r.height = 1080;
        r.frameRate = 1;
        r.codec = QStringLiteral("h264");
        r.mediaType = QStringLiteral("video");
    }
    return r;
}

} // namespace

RecordFixture makeRecordFixture()
{
    RecordFixture f;
    f.database = std::make_unique<DatabaseManager>(scratchDir() + QStringLiteral("/db.sqlite3"));
    await(f.database->openDatabase());
    f.start = QDateTime::currentDateTimeUtc().addDays(-1);
    f.start.setTime(QTime(10, 0, 0));
    const RecordingSegment audio = recording(f.start, QStringLiteral("audio"));
    const RecordingSegment screen = recording(f.start.addSecs(120), QStringLiteral("video"));
    await(f.database->insertRecording(audio));
    await(f.database->insertRecording(screen));
    f.audioID = audio.id;
    f.screenID = screen.id;
    return f;
}

void RecordFixture::addSegment(const QString &recordingID, double offset, const QString &text,
                               const QString &sourceType)
{
    await(database->run([=](Connection &c) {
        c.prepare(
             "INSERT INTO semantic_segments (recording_id, start_time, end_time, text_content, embedding,\n"
             "    lemmas, model_version, language, source_type)\n"
             "VALUES (?, ?, ?, ?, NULL, NULL, 'test', 'ru', ?);")
            .bind(1, recordingID)
            .bind(2, offset)
            .bind(3, offset + 5)
            .bind(4, text)
            .bind(5, sourceType)
            .run();
    }));
}

void RecordFixture::addTranscript(const QString &recordingID, double startOffset, double endOffset,
                                  const QString &text)
{
    Transcript t;
    t.recordingID = recordingID;
    t.startOffset = startOffset;
    t.endOffset = endOffset;
    t.text = text;
    t.createdAt = QDateTime::currentDateTimeUtc();
    await(database->insertTranscript(t));
}

void RecordFixture::addScreenText(const QString &recordingID, double startOffset, double endOffset,
                                  const QString &text)
{
    await(database->run([=](Connection &c) {
        c.prepare(
             "INSERT INTO ocr_transcripts_raw (recording_id, start_offset, end_offset, text, bbox_json,\n"
             "    avg_confidence)\n"
             "VALUES (?, ?, ?, ?, NULL, 0.9);")
            .bind(1, recordingID)
            .bind(2, startOffset)
            .bind(3, endOffset)
            .bind(4, text)
            .run();
    }));
}

} // namespace quelton::test

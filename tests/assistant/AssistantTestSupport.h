#pragma once

#include "assistant/ModelCatalogEntry.h"

#include <QString>

#include <filesystem>

namespace quelton::test {

// A catalogue entry for a test model id.
ModelCatalogEntry testEntry(const QString &id, bool isDefault = false);
// Writes a catalogue of these entries to a file and returns its path.
QString writeCatalog(const QList<ModelCatalogEntry> &entries);
// Copies a folder (recursively).
void copyFolder(const QString &from, const QString &to);
// A fixture chat model of tests/ml/make_models.py ("chat-tool", "chat-loop", ...).
QString fixtureModel(const QString &name);
// The models folder of the test's ModelService ("<XDG_DATA_HOME>/Quelt/models").
QString testModelsFolder();
// A start with no models on disk, no chat model chosen and a hub address
// where nothing listens, so nothing a test does can reach the network.
void startWithoutModels();
// Puts a fixture model into the models folder under `id`; returns the folder.
QString installFixtureModel(const QString &name, const QString &id);
// The diagnostic log's text so far (diagnostics turned on by the caller).
QString diagnosticLogText();

} // namespace quelton::test

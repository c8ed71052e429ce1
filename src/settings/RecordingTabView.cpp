#include "settings/RecordingTabView.h"

#include "settings/RecordingTabViewModel.h"
#include "settings/SettingsSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace quelton {

namespace {

QLabel *valueRow(QFormLayout *form, const QString &label, const QString &objectName, QWidget *parent)
{
    QLabel *value = makeSecondaryLabel(QString(), parent);
    value->setObjectName(objectName);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(makePlainLabel(label, parent), value);
    return value;
}

} // namespace

RecordingTabView::RecordingTabView(RecordingTabViewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);

    // Status.
    auto *status = new SettingsSection(QStringLiteral("Status"), this);
    auto *statusRow = new QHBoxLayout;
    m_statusIcon = new QLabel(status);
    m_statusIcon->setFixedSize(22, 22);
    auto *statusTexts = new QVBoxLayout;
    m_statusTitle = makePlainLabel(QString(), status);
    m_statusTitle->setObjectName(QStringLiteral("recordingStatusTitle"));
    QFont headline = m_statusTitle->font();
    headline.setBold(true);
    m_statusTitle->setFont(headline);
    m_statusDisplay = makeSecondaryLabel(QString(), status, true);
    m_statusDisplay->setObjectName(QStringLiteral("recordingStatusDisplay"));
    m_statusError = makePlainLabel(QString(), status);
    m_statusError->setObjectName(QStringLiteral("recordingStatusError"));
    m_statusError->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    statusTexts->addWidget(m_statusTitle);
    statusTexts->addWidget(m_statusDisplay);
    statusTexts->addWidget(m_statusError);
    statusRow->addWidget(m_statusIcon);
    statusRow->addLayout(statusTexts, 1);
    status->addRowLayout(statusRow);
    layout->addWidget(status);

    // Capture display and parameters.
    m_settingsSection = new SettingsSection(QStringLiteral("Recording Settings"), this);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_picker = new QComboBox(m_settingsSection);
    m_picker->setObjectName(QStringLiteral("captureDisplayPicker"));
    form->addRow(makePlainLabel(QStringLiteral("Capture Display"), m_settingsSection), m_picker);
    m_pickerError = makePlainLabel(QString(), m_settingsSection);
    m_pickerError->setObjectName(QStringLiteral("captureDisplayError"));
    m_pickerError->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    form->addRow(m_pickerError);
    m_frameRate =
        valueRow(form, QStringLiteral("Frame Rate"), QStringLiteral("frameRateValue"), m_settingsSection);
    m_resolution =
        valueRow(form, QStringLiteral("Resolution"), QStringLiteral("resolutionValue"), m_settingsSection);
    m_codec = valueRow(form, QStringLiteral("Codec"), QStringLiteral("codecValue"), m_settingsSection);
    m_chunkDuration = valueRow(form, QStringLiteral("Chunk Duration"), QStringLiteral("chunkDurationValue"),
                               m_settingsSection);
    m_settingsSection->addRowLayout(form);
    layout->addWidget(m_settingsSection);
    m_insertAt = layout->count();

    // Diagnostic logging.
    auto *diagnostics = new SettingsSection(QString(), this);
    m_diagnostics = new QCheckBox(QStringLiteral("Diagnostic Logging"), diagnostics);
    m_diagnostics->setObjectName(QStringLiteral("diagnosticLoggingSwitch"));
    diagnostics->addRow(m_diagnostics);
    diagnostics->setFooter(
        QStringLiteral("Writes detailed diagnostic logs to a file. Off by default — enable "
                       "only to help capture a bug, then turn it back off."));
    layout->addWidget(diagnostics);
    layout->addStretch();

    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { m_model->selectCaptureDisplay(m_picker->itemData(index).toString()); });
    connect(m_diagnostics, &QCheckBox::toggled, m_model, &RecordingTabViewModel::setDiagnosticsLogging);
    connect(m_model, &RecordingTabViewModel::statusChanged, this, &RecordingTabView::refreshStatus);
    connect(m_model, &RecordingTabViewModel::settingsChanged, this, &RecordingTabView::refreshPicker);
    connect(m_model, &RecordingTabViewModel::displaysChanged, this, &RecordingTabView::refreshPicker);
    connect(m_model, &RecordingTabViewModel::diagnosticsLoggingChanged, this, [this] {
        const QSignalBlocker blocker(m_diagnostics);
        m_diagnostics->setChecked(m_model->diagnosticsLogging());
    });
    m_diagnostics->setChecked(m_model->diagnosticsLogging());
    refreshStatus();
    refreshPicker();
}

void RecordingTabView::insertSection(QWidget *section)
{
    static_cast<QVBoxLayout *>(layout())->insertWidget(m_insertAt++, section);
}

void RecordingTabView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->statusShown();
}

void RecordingTabView::refreshStatus()
{
    const bool recording = m_model->isRecording();
    m_statusIcon->setText(QString());
    m_statusIcon->setStyleSheet(recording ? QStringLiteral("background: #ff3b30; border-radius: 11px;")
                                          : QStringLiteral("border: 2px solid gray; border-radius: 11px;"));
    m_statusTitle->setText(m_model->statusTitle());
    m_statusDisplay->setText(QStringLiteral("Current Display: ") + m_model->displayInfo());
    m_statusError->setText(m_model->errorText());
    m_statusError->setVisible(!m_model->errorText().isEmpty());
    m_settingsSection->setFooter(m_model->settingsFooter());
    m_picker->setEnabled(m_model->isPickerEnabled());
}

void RecordingTabView::refreshPicker()
{
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    int selected = -1;
    for (const RecordingTabViewModel::PickerEntry &entry : m_model->pickerEntries()) {
        if (entry.isSeparator) {
            m_picker->insertSeparator(m_picker->count());
            continue;
        }
        m_picker->addItem(entry.label, entry.tag);
        if (entry.tag == m_model->selectedDisplayTag())
            selected = m_picker->count() - 1;
    }
    // A stored display that is not listed marks nothing.
    m_picker->setCurrentIndex(selected);
    m_pickerError->setText(m_model->displayListError());
    m_pickerError->setVisible(!m_model->displayListError().isEmpty());
    m_frameRate->setText(m_model->frameRateText());
    m_resolution->setText(m_model->resolutionText());
    m_codec->setText(m_model->codecText());
    m_chunkDuration->setText(m_model->chunkDurationText());
    m_picker->setEnabled(m_model->isPickerEnabled());
}

} // namespace quelton

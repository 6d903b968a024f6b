// SPDX-License-Identifier: GPL-2.0-or-later
#include "cameracontrolsdialog.h"

#include "settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

namespace {

// A slider of a few hundred pixels still moves by one step per pixel or two.
constexpr qint64 widestSliderSteps = 1000;

/** A slider's page: about a tenth of the range, in whole steps. */
int pageStep(const CameraControl& control)
{
    // The range counted in steps: 0..255 with step 1 gives 255, and 0..100 with step 5 gives 20.
    const qint64 steps = (control.maximum - control.minimum) / control.step;
    // A tenth of those steps, at least one, turned back into units: 255 steps give 25, 20 steps of
    // 5 give 2 * 5 = 10, and a control of 0..5 gives 1 * step.
    return static_cast<int>(std::max<qint64>(1, steps / 10) * control.step);
}

} // namespace

// The camera is opened through the store's device system, so a test that hands Settings another
// device system reaches this dialog too.
CameraControlsDialog::CameraControlsDialog(QWidget* parent)
    : QDialog(parent)
    , camera(Settings::instance()->deviceSystem())
{
    setupUi(this);
    // Rows wrap their names rather than widen the window past its size.
    controlsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPushButton* reset = buttonBox->button(QDialogButtonBox::RestoreDefaults);
    reset->setText(tr("Reset to defaults"));
    // Stays off until showCamera() finds a camera with controls; releaseCamera() turns it off
    // again.
    reset->setEnabled(false);
    connect(reset, &QPushButton::clicked, this, &CameraControlsDialog::resetToDefaults);
    // The size saved by hideEvent() on the last close.
    resize(Settings::instance()->cameraControlsDialogSize());
}

CameraControlsDialog::~CameraControlsDialog() = default;

void CameraControlsDialog::showCamera(const QString& devicePath)
{
    // Done before opening, so a camera that cannot be opened leaves no rows of the camera shown
    // before.
    clearRows();
    messageLabel->clear();
    QString error;
    if (!camera.open(devicePath, &error)) {
        cameraLabel->setText(devicePath);
        // Only the path is shown, since an unopened camera has no identity to name.
        releaseCamera(tr("Cannot open %1: %2").arg(devicePath, error));
        return;
    }
    cameraLabel->setText(tr("%1 on %2").arg(camera.identity().card, devicePath));
    const QList<CameraControl> controls = camera.controls();
    if (controls.isEmpty())
        messageLabel->setText(tr("This camera has no controls."));
    buildRows(controls);
    buttonBox->button(QDialogButtonBox::RestoreDefaults)->setEnabled(!controls.isEmpty());
}

// The rows stay on screen with their last values but cannot be used, and the message says why; the
// dialog is reused by calling showCamera() again.
void CameraControlsDialog::releaseCamera(const QString& why)
{
    camera.close();
    for (Row& row : rows) {
        row.label->setEnabled(false);
        row.editor->setEnabled(false);
    }
    buttonBox->button(QDialogButtonBox::RestoreDefaults)->setEnabled(false);
    messageLabel->setText(why);
}

void CameraControlsDialog::hideEvent(QHideEvent* event)
{
    Settings* settings = Settings::instance();
    // The size and any control values stored while the dialog was open reach the disk only through
    // this sync().
    settings->setCameraControlsDialogSize(size());
    // The values were stored as they changed; now they go to the disk.
    settings->sync();
    QDialog::hideEvent(event);
}

void CameraControlsDialog::clearRows()
{
    // Removing the layout rows first and then the Row records keeps the two in step, since each
    // Row holds pointers to widgets of its layout row.
    while (controlsLayout->rowCount() > 0)
        controlsLayout->removeRow(0);
    rows.clear();
}

void CameraControlsDialog::buildRows(const QList<CameraControl>& controls)
{
    clearRows();
    QString section;
    for (const CameraControl& control : controls) {
        // A heading comes only when the section changes to a non-empty one: sections "A", "", "A"
        // give the heading "A" twice, and "A", "A" give it once.
        if (control.section != section && !control.section.isEmpty()) {
            auto* heading = new QLabel(control.section, controlsWidget);
            QFont bold = heading->font();
            bold.setBold(true);
            heading->setFont(bold);
            controlsLayout->addRow(heading);
        }
        section = control.section;

        Row row;
        row.control = control;
        // A button says what it does itself.
        row.label = new QLabel(
            control.type == CameraControl::Type::Button ? QString() : control.name, controlsWidget);
        // Drivers' names can be long ("Inject VIDIOC_STREAMON Error").
        row.label->setWordWrap(true);
        // Sets the row's typed widget pointers, which showState() needs, so it must come before
        // that call.
        row.editor = makeEditor(row);
        row.editor->setObjectName(control.key);
        // The label's mnemonic then moves the focus to the editor.
        row.label->setBuddy(row.editor);
        controlsLayout->addRow(row.label, row.editor);
        showState(row);
        // The row is copied into rows with its widget pointers; change() and refresh() find it
        // there by control id.
        rows.append(row);
    }
}

// Returns the widget for the layout's right column and records the typed editors in @p row; an
// integer with a slider returns a container holding both slider and box.
QWidget* CameraControlsDialog::makeEditor(Row& row)
{
    const CameraControl& control = row.control;
    const uint32_t id = control.id;
    switch (control.type) {
    case CameraControl::Type::Integer: {
        // Over a range of thousands of values a slider cannot hit one: the box alone.
        if ((control.maximum - control.minimum) / control.step > widestSliderSteps) {
            row.spinBox = new QSpinBox(controlsWidget);
            row.spinBox->setRange(
                static_cast<int>(control.minimum), static_cast<int>(control.maximum));
            row.spinBox->setSingleStep(static_cast<int>(control.step));
            connect(row.spinBox, qOverload<int>(&QSpinBox::valueChanged), this,
                [this, id](int value) { change(id, value); });
            return row.spinBox;
        }
        auto* editor = new QWidget(controlsWidget);
        auto* layout = new QHBoxLayout(editor);
        layout->setContentsMargins(0, 0, 0, 0);
        row.slider = new QSlider(Qt::Horizontal, editor);
        row.spinBox = new QSpinBox(editor);
        row.slider->setRange(static_cast<int>(control.minimum), static_cast<int>(control.maximum));
        row.slider->setSingleStep(static_cast<int>(control.step));
        row.slider->setPageStep(pageStep(control));
        row.spinBox->setRange(static_cast<int>(control.minimum), static_cast<int>(control.maximum));
        row.spinBox->setSingleStep(static_cast<int>(control.step));
        layout->addWidget(row.slider, 1);
        layout->addWidget(row.spinBox);
        QSlider* slider = row.slider;
        QSpinBox* spinBox = row.spinBox;
        // Each of the pair updates the other with its signals blocked, so one user move calls
        // change() once, not twice.
        connect(slider, &QSlider::valueChanged, this, [this, id, spinBox](int value) {
            const QSignalBlocker blocker(spinBox);
            spinBox->setValue(value);
            change(id, value);
        });
        connect(
            spinBox, qOverload<int>(&QSpinBox::valueChanged), this, [this, id, slider](int value) {
                const QSignalBlocker blocker(slider);
                slider->setValue(value);
                change(id, value);
            });
        return editor;
    }
    case CameraControl::Type::Boolean:
        row.checkBox = new QCheckBox(controlsWidget);
        connect(row.checkBox, &QCheckBox::toggled, this,
            [this, id](bool on) { change(id, on ? 1 : 0); });
        return row.checkBox;
    case CameraControl::Type::Menu:
    case CameraControl::Type::IntegerMenu: {
        row.comboBox = new QComboBox(controlsWidget);
        for (const CameraControl::MenuItem& item : control.menu)
            row.comboBox->addItem(item.label, item.value);
        QComboBox* comboBox = row.comboBox;
        // Only the user's choices: the lists are set from the camera on every refresh.
        connect(
            comboBox, qOverload<int>(&QComboBox::activated), this, [this, id, comboBox](int index) {
                // Sends the item's stored value, not its index, so menus whose values have gaps
                // set the right one.
                change(id, comboBox->itemData(index).toLongLong());
            });
        return comboBox;
    }
    case CameraControl::Type::Button:
        row.button = new QPushButton(control.name, controlsWidget);
        // Each press sends 1.
        connect(row.button, &QPushButton::clicked, this, [this, id] { change(id, 1); });
        return row.button;
    }
    // A type the switch does not handle gets an empty placeholder with no typed pointer, so
    // showState() only sets its enabled state and tooltip.
    return new QWidget(controlsWidget);
}

// Signals are blocked while the camera's value is shown, so showing it never calls change() and
// writes back to the camera.
void CameraControlsDialog::showState(Row& row)
{
    const CameraControl& control = row.control;
    const int value = static_cast<int>(control.value);
    if (row.slider) {
        const QSignalBlocker blocker(row.slider);
        row.slider->setValue(value);
    }
    if (row.spinBox) {
        const QSignalBlocker blocker(row.spinBox);
        row.spinBox->setValue(value);
    }
    if (row.checkBox) {
        const QSignalBlocker blocker(row.checkBox);
        row.checkBox->setChecked(value != 0);
    }
    if (row.comboBox) {
        const QSignalBlocker blocker(row.comboBox);
        // findData() gives -1 for a value the menu lacks, which leaves no item selected.
        row.comboBox->setCurrentIndex(row.comboBox->findData(control.value));
    }
    // A row is usable only with the camera open and a control that can change and is not inactive.
    const bool usable = camera.isOpen() && control.canChange() && !control.inactive;
    row.label->setEnabled(usable);
    row.editor->setEnabled(usable);
    QString why;
    if (control.inactive)
        why = tr("Set by the camera while another control, such as an automatic mode, rules it");
    else if (control.readOnly)
        why = tr("The camera only reports this value");
    // An empty reason clears the tooltip of an earlier state.
    row.editor->setToolTip(why);
}

void CameraControlsDialog::refresh()
{
    // Read again after every change, since setting one control can move others, such as those an
    // automatic mode rules.
    const QList<CameraControl> controls = camera.controls();
    // With no rows and no controls the comparison below holds and nothing is shown.
    if (controls.isEmpty() && !rows.isEmpty()) {
        // Every control gone at once: the camera has left.
        releaseCamera(tr("The camera is not connected."));
        return;
    }
    // Same controls means the same ids in the same order; then only the values and states are
    // updated in place.
    const bool sameControls = controls.size() == rows.size()
        && std::equal(controls.begin(), controls.end(), rows.begin(),
            [](const CameraControl& control, const Row& row) {
                return control.id == row.control.id;
            });
    if (!sameControls) {
        // Later: the widget whose change led here is still emitting.
        QMetaObject::invokeMethod(
            this, [this] { buildRows(camera.controls()); }, Qt::QueuedConnection);
        return;
    }
    for (int i = 0; i < rows.size(); ++i) {
        rows[i].control = controls.at(i);
        showState(rows[i]);
    }
}

void CameraControlsDialog::change(uint32_t id, qint64 value)
{
    // An id no row has any more is ignored.
    auto row
        = std::find_if(rows.begin(), rows.end(), [id](const Row& r) { return r.control.id == id; });
    if (row == rows.end())
        return;
    // A copy: refresh() below replaces the row's control.
    const CameraControl control = row->control;
    QString error;
    if (camera.setValue(id, value, &error))
        messageLabel->clear();
    else
        showRefusal(control.name, value, error);
    // Run on refusal too, so the editor goes back to what the camera holds.
    refresh();

    // What the camera holds now (a driver may round or clamp) is what it gets next time.
    if (!control.hasValue() || !error.isEmpty())
        return;
    // The value read back is stored: a driver that rounds 101 to 100 has 100 stored, which is what
    // the camera gets next time.
    for (const Row& now : qAsConst(rows)) {
        if (now.control.id == id)
            Settings::instance()->setCameraControlValue(
                camera.identity(), control.key, now.control.value);
    }
}

void CameraControlsDialog::showRefusal(const QString& name, qint64 value, const QString& reason)
{
    messageLabel->setText(
        tr("The camera did not take %1 = %2: %3").arg(name).arg(value).arg(reason));
}

void CameraControlsDialog::resetToDefaults()
{
    QList<ControlValue> defaults;
    for (const Row& row : qAsConst(rows)) {
        if (row.control.hasValue() && row.control.canChange())
            defaults.append({ row.control.key, row.control.defaultValue });
    }
    // Only rows with a value that can change take part; the refusals come back by control key.
    const QList<ControlRefusal> refused = applyControlValues(camera, defaults);
    // Forgotten even when some defaults were refused, so the camera's own defaults apply next
    // time.
    Settings::instance()->forgetCameraControlValues(camera.identity());
    messageLabel->clear();
    refresh();
    // Each refusal replaces the message, so the last one stays shown.
    for (const ControlRefusal& refusal : refused) {
        for (const Row& row : qAsConst(rows)) {
            if (row.control.key == refusal.key)
                showRefusal(row.control.name, refusal.value, refusal.reason);
        }
    }
}

/*
 * Builds the audio settings panel and the dialog around it. The public fields are the model:
 * device lists, selected ids and the loading flag. refresh() redraws both sections from them,
 * choosing a page in each stacked widget and refilling each dropdown. loadDevices fills the model
 * asynchronously through SettingsDialogDeps. The change methods send a choice through the same
 * dependencies, update the model and show a notice on the `notices` window. A user pick in a
 * dropdown reaches them through the activated handlers, which `_refreshing` silences while refresh
 * rebuilds the items.
 */
#include "features/mixer/presentation/dialogs/settings_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/alert_dialog.h"
#include "features/mixer/presentation/dialogs/dropdown.h"
#include "features/mixer/presentation/dialogs/notice.h"
#include "features/mixer/presentation/mixer_provider.h"
#include "ui/material_icons.h"
#include "ui/paint_support.h"
#include "ui/progress_ring.h"
#include "ui/rounded_box.h"
#include "ui/theme.h"

namespace {

QLabel* sectionLabel(const QString& text) {
    auto* l = new QLabel(text);
    l->setFont(ui::textFont(14, QFont::Bold));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, palette::white70);
    l->setPalette(p);
    return l;
}

// The settings' box: a rounded box in the dialog's box colour, with or without a faint line.
RoundedBox* settingsBox(const QColor& border) {
    // An 8 px corner radius; the border colour is the caller's.
    auto* b = new RoundedBox(palette::settingsBox, 8);
    b->setBorder(border);
    return b;
}

QWidget* infoBox(const QString& text) {
    // A transparent border, so the info box has no visible line.
    auto* box = settingsBox(Qt::transparent);
    box->setObjectName(QStringLiteral("InfoBox"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->addWidget(icons::label(icons::infoOutline, 20, palette::amber));
    auto* label = new QLabel(text);
    label->setFont(ui::textFont(12));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, palette::white70);
    label->setPalette(p);
    row->addWidget(label, 1);
    return box;
}

// Draws one icon-font glyph centred in a transparent 16×16 pixmap, for the dropdown items.
QIcon glyphIcon(char16_t glyph, const QColor& color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setFont(icons::font(16));
    p.setPen(color);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar(glyph)));
    return QIcon(pixmap);
}


QWidget* dropdownBox(QComboBox* combo) {
    // The dropdowns get a faint white10 border, unlike the info box.
    auto* box = settingsBox(palette::white10);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 4, 12, 4);
    row->addWidget(combo);
    return box;
}

} // namespace

SettingsDialogDeps SettingsDialogDeps::fromServices() {
    SettingsDialogDeps deps;
    // Each lambda calls mixerProvider() when it runs, not when the deps are built. The output list
    // is wrapped in a coroutine to fit the Task signature.
    deps.listOutputDevices = []() -> QCoro::Task<std::vector<engine::PlaybackDevice>> {
        co_return mixerProvider().listOutputDevices();
    };
    deps.changeOutputDevice = [](engine::PlaybackDevice device) { return mixerProvider().switchOutputDevice(device); };
    deps.listInputDevices = [] { return mixerProvider().listInputDevices(); };
    deps.setInputDevice = [](platform::InputDevice device) { mixerProvider().setInputDevice(device); };
    deps.selectedInputDevice = [] { return mixerProvider().state().selectedInputDevice; };
    return deps;
}

// The combos start without a parent and get one when dropdownBox lays them out. Page indices
// follow the add order below. Output is 0 loading, 1 info and 2 dropdown; input is 0 info and 1
// dropdown. refresh, outputView and inputView rely on these indices.
SettingsDialog::SettingsDialog(SettingsDialogDeps deps, QWidget* notices, QWidget* parent)
    : QWidget(parent), _deps(std::move(deps)), _notices(notices), _outputStack(new QStackedWidget(this)),
      _inputStack(new QStackedWidget(this)), _outputCombo(new Dropdown), _inputCombo(new Dropdown) {
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(sectionLabel(QStringLiteral("Output Device (Playback)")));
    column->addSpacing(8);
    auto* loading = new QWidget;
    auto* loadingRow = new QHBoxLayout(loading);
    loadingRow->setContentsMargins(16, 16, 16, 16);
    loadingRow->addWidget(new ProgressRing(palette::amber, 12, Qt::RoundCap), 0, Qt::AlignCenter);
    _outputStack->addWidget(loading);
    _outputStack->addWidget(infoBox(QStringLiteral("Using system default output")));
    _outputStack->addWidget(dropdownBox(_outputCombo));
    column->addWidget(_outputStack);
    column->addSpacing(24);

    column->addWidget(sectionLabel(QStringLiteral("Input Device (Recording)")));
    column->addSpacing(8);
    _inputStack->addWidget(infoBox(QStringLiteral("Using system default microphone")));
    _inputStack->addWidget(dropdownBox(_inputCombo));
    column->addWidget(_inputStack);

    // Items carry the device id as their data, so the handler looks the device up by id, not by
    // row.
    connect(_outputCombo, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && !_refreshing) {
            changeOutputDevice(_outputCombo->itemData(index).toInt());
        }
    });
    connect(_inputCombo, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && !_refreshing) {
            changeInputDevice(_inputCombo->itemData(index).toString());
        }
    });
    // isLoading starts true, so this first refresh shows the loading page before the asynchronous
    // load begins.
    refresh();
    loadDevices();
}

QString SettingsDialog::outputView() const {
    switch (_outputStack->currentIndex()) {
    case 0:
        return QStringLiteral("loading");
    case 1:
        return QStringLiteral("info");
    default:
        return QStringLiteral("dropdown");
    }
}

QString SettingsDialog::inputView() const {
    return _inputStack->currentIndex() == 0 ? QStringLiteral("info") : QStringLiteral("dropdown");
}

namespace {
// A stack as tall as the page it shows, not as its tallest page.
void showPage(QStackedWidget* stack, int index) {
    // Hidden pages get an Ignored policy so their size no longer counts. adjustSize and
    // updateGeometry then make the parent layout take the new height.
    stack->setCurrentIndex(index);
    for (int i = 0; i < stack->count(); ++i) {
        stack->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                        i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    stack->adjustSize();
    stack->updateGeometry();
}
} // namespace

void SettingsDialog::refresh() {
    _refreshing = true;
    // With isLoading false, an empty output list gives the info page 1 and any devices give the
    // dropdown page 2.
    showPage(_outputStack, isLoading ? 0 : (outputDevices.empty() ? 1 : 2));
    _outputCombo->clear();
    for (const auto& device : outputDevices) {
        const QString name = QString::fromStdString(device.name);
        if (device.isDefault) {
            // The system default device is marked with an amber star.
            _outputCombo->addItem(glyphIcon(icons::star, palette::amber), name, device.id);
        } else {
            _outputCombo->addItem(name, device.id);
        }
    }
    // An id with no matching item gives -1 from findData, so no item is selected.
    _outputCombo->setCurrentIndex(selectedOutputId ? _outputCombo->findData(*selectedOutputId) : -1);

    // With no input devices, the input section shows the info page 0.
    showPage(_inputStack, inputDevices.isEmpty() ? 0 : 1);
    _inputCombo->clear();
    for (const auto& device : inputDevices) {
        _inputCombo->addItem(glyphIcon(icons::mic, palette::green), device.label, device.id);
    }
    _inputCombo->setCurrentIndex(selectedInputId ? _inputCombo->findData(*selectedInputId) : -1);
    _refreshing = false;
}

QCoro::Task<void> SettingsDialog::loadDevices() {
    // The dialog can be closed and deleted while a device list is awaited. After each await,
    // `self` is checked, and no member is touched once it is null.
    QPointer<SettingsDialog> self(this);
    isLoading = true;
    refresh();
    try {
        auto outputs = co_await _deps.listOutputDevices();
        if (!self) {
            co_return;
        }
        auto inputs = co_await _deps.listInputDevices();
        if (!self) {
            co_return;
        }
        const auto stored = _deps.selectedInputDevice ? _deps.selectedInputDevice() : std::nullopt;
        // The model changes only after both lists have arrived, so a failure in either leaves both
        // lists as they were.
        outputDevices = std::move(outputs);
        inputDevices = std::move(inputs);
        if (!outputDevices.empty()) {
            const auto def = std::find_if(outputDevices.begin(), outputDevices.end(),
                                          [](const engine::PlaybackDevice& d) { return d.isDefault; });
            // The system default output is selected, or the first device when none is marked
            // default.
            selectedOutputId = def != outputDevices.end() ? def->id : outputDevices.front().id;
        }
        if (stored) {
            // A stored input device wins even when it is missing from the list; its id then
            // matches no item and nothing shows selected.
            selectedInputId = stored->id;
        } else if (!inputDevices.isEmpty()) {
            selectedInputId = inputDevices.front().id;
        }
    } catch (...) {
        // Loading ends; the lists keep what they held.
    }
    // Checked again for the path through the catch, which can also be reached after the dialog is
    // gone.
    if (!self) {
        co_return;
    }
    isLoading = false;
    refresh();
    // loaded is emitted after a failed load too, once loading has ended.
    emit loaded();
}

QCoro::Task<void> SettingsDialog::changeOutputDevice(std::optional<int> id) {
    if (!id) {
        co_return;
    }
    // An absent id, or one not in the current list, does nothing.
    const auto it = std::find_if(outputDevices.begin(), outputDevices.end(),
                                 [&](const engine::PlaybackDevice& d) { return d.id == *id; });
    if (it == outputDevices.end()) {
        co_return;
    }
    if (_switching) {
        co_return; // the dropdown is off until the running switch is over
    }
    // The device is copied before the await, so its name for the notice survives even if the list
    // is replaced meanwhile.
    const engine::PlaybackDevice device = *it;
    QPointer<SettingsDialog> self(this);
    _switching = true;
    _outputCombo->setEnabled(false);
    const bool changed = co_await _deps.changeOutputDevice(device);
    if (!self) {
        co_return;
    }
    _switching = false;
    _outputCombo->setEnabled(true);
    if (changed) {
        selectedOutputId = id;
        refresh();
        // `_notices` is a QPointer, and showNotice returns at once when it has become null.
        showNotice(_notices, QStringLiteral("Output device changed to: ") + QString::fromStdString(device.name));
    } else {
        // The failed switch leaves selectedOutputId unchanged, so refresh puts the dropdown back
        // on the device in use.
        refresh(); // the dropdown goes back to the device in use
    }
}

// Unlike output, the input change is synchronous with no result: it is stored through the
// dependency, then selected and announced at once.
void SettingsDialog::changeInputDevice(std::optional<QString> id) {
    if (!id) {
        return;
    }
    const auto it = std::find_if(inputDevices.begin(), inputDevices.end(),
                                 [&](const platform::InputDevice& d) { return d.id == *id; });
    if (it == inputDevices.end()) {
        return;
    }
    const platform::InputDevice device = *it;
    _deps.setInputDevice(device);
    selectedInputId = id;
    refresh();
    showNotice(_notices, QStringLiteral("Input device changed to: ") + device.label);
}

AlertDialog* showSettingsDialog(QWidget* context, SettingsDialogDeps deps) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(QStringLiteral("SettingsDialog"));
    // setColumnContent returns a column layout. Its parent widget is the content area that becomes
    // the settings panel's parent.
    QVBoxLayout* column = dialog->setColumnContent(16);
    QWidget* content = column->parentWidget();
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    titleRow->addWidget(icons::label(icons::settings, 24, palette::grey500));
    auto* title = new QLabel(QStringLiteral("Audio Settings"));
    title->setFont(dialogstyle::titleFont());
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, palette::white);
    title->setPalette(tp);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    // `context` is passed as the notices widget, so notices appear on the window the dialog
    // covers.
    column->addWidget(new SettingsDialog(std::move(deps), context, content));
    // Close uses close(), not accept(). The dialog returns at once while the devices are still
    // loading.
    dialog->addAction(QStringLiteral("Close"), palette::amber, [dialog] { dialog->close(); });
    dialog->showModal();
    return dialog;
}


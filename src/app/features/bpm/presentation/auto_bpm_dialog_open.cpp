// The dialog's ties to the running mixer, kept apart so that the dialog itself builds and tests
// against any tempo sink.
#include "features/bpm/presentation/auto_bpm_dialog.h"

#include "features/mixer/presentation/mixer_provider.h"

AutoBpmDialog::Hooks AutoBpmDialog::defaultHooks() {
    Hooks hooks;
    hooks.readTracks = [] { return mixerProvider().state().tracks; };
    hooks.analyze = &AutoBpmDialog::_runBpmAnalysis;
    hooks.setBpm = [](int bpm) { mixerProvider().setBpm(bpm); };
    return hooks;
}

AutoBpmDialog* showAutoBpmDialog(QWidget* parent) {
    auto* dialog = new AutoBpmDialog(parent, AutoBpmDialog::defaultHooks());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->fitToWindow();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

/*
 * Builds modal alert dialogs on AlertDialog. The three confirmations share a helper that sets the
 * title, sizes the body text and adds Cancel; each then adds one red action that runs a callback
 * supplied by the caller and closes. The help and about dialogs fill a centred column of logo and
 * labels and offer only Close. Every function shows its dialog modally and returns it to the
 * caller.
 */
#include "features/mixer/presentation/dialogs/mixer_dialogs.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/alert_dialog.h"
#include "features/mixer/presentation/dialogs/help_body.h"
#include "ui/material_icons.h"
#include "ui/theme.h"

namespace {

AlertDialog* confirmation(QWidget* context, const QString& title, const QString& body) {
    auto* dialog = new AlertDialog(context);
    dialog->setTitle(title);
    QLabel* text = dialog->setBodyText(body);
    // The card is as wide as its text, as far as the window allows: each line of the text stays
    // one line instead of wrapping at the card's least width.
    constexpr int kCardInsets = 80 + 2 * 24;
    // The text is capped at 560 - 48 = 512 px.
    constexpr int kWidestText = 560 - 2 * 24;
    // A flags value of 0 measures each line at its own length without wrapping, so the widest line
    // of a multi-line body sets natural.
    const int natural = QFontMetrics(text->font()).size(0, body).width() + 1;
    // With a 700 px window, room is 700 - 128 = 572, so the minimum width is min(natural, 572,
    // 512); with no context, room is simply the cap.
    const int room = context ? context->window()->width() - kCardInsets : kWidestText;
    // A window narrower than 128 px makes room negative, and max then clamps the minimum width to
    // 0.
    text->setMinimumWidth(std::max(0, std::min({natural, room, kWidestText})));
    dialog->addAction(QStringLiteral("Cancel"), palette::amber, [dialog] { dialog->close(); });
    return dialog;
}

} // namespace

AlertDialog* showResetConfirmation(QWidget* context, std::function<void()> resetAll) {
    auto* dialog = confirmation(context, QStringLiteral("Reset All Tracks?"),
                                QStringLiteral("Are you sure you want to clear all tracks?\nThis action cannot be undone."));
    dialog->addAction(QStringLiteral("RESET ALL"), palette::red, [dialog, resetAll = std::move(resetAll)] {
        resetAll();
        dialog->close();
    });
    dialog->showModal();
    return dialog;
}

AlertDialog* showQuitConfirmation(QWidget* context, std::function<void()> cleanupAndExit) {
    auto* dialog = confirmation(context, QStringLiteral("Quit Morlaven?"),
                                QStringLiteral("This will delete all temporary recordings and close the application."));
    dialog->addAction(QStringLiteral("QUIT"), palette::red, [dialog, cleanupAndExit = std::move(cleanupAndExit)] {
        // This action closes before its callback runs, whereas reset and delete call back first
        // and close afterwards.
        dialog->close();
        cleanupAndExit();
    });
    dialog->showModal();
    return dialog;
}

AlertDialog* showDeleteTrackConfirmation(QWidget* context, int trackId, std::function<void(int)> clearTrack) {
    auto* dialog = confirmation(
        context, QStringLiteral("Delete Track Content?"),
        QStringLiteral("Are you sure you want to clear the content of Track %1?").arg(trackId + 1));
    dialog->addAction(QStringLiteral("Delete"), palette::red, [dialog, trackId, clearTrack = std::move(clearTrack)] {
        clearTrack(trackId);
        dialog->close();
    });
    dialog->showModal();
    return dialog;
}

AlertDialog* showHelpDialog(QWidget* context) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(QStringLiteral("HelpDialog"));
    QVBoxLayout* column = dialog->setColumnContent();
    // The layout's parent widget is the content area, which becomes the parent of the logo and the
    // HelpBody added below.
    QWidget* content = column->parentWidget();
    column->addWidget(makeLogo(48, content), 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(dialogstyle::label(QStringLiteral("Morlaven"), dialogstyle::roboto(20, true), palette::white), 0, Qt::AlignHCenter);
    column->addWidget(dialogstyle::label(QStringLiteral("Multiplatform assistant for musicians"), dialogstyle::roboto(12), palette::white70), 0,
                      Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(dialogstyle::label(QStringLiteral("Keyboard Shortcuts"), dialogstyle::roboto(24), palette::white), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    // While the dialog is open, HelpBody goes on rebuilding itself each time the last key changes.
    column->addWidget(new HelpBody(content));
    dialog->addAction(QStringLiteral("Close"), palette::amber, [dialog] { dialog->close(); });
    dialog->showModal();
    return dialog;
}

AlertDialog* showAboutDialog(QWidget* context) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(QStringLiteral("AboutDialog"));
    QVBoxLayout* column = dialog->setColumnContent();
    QWidget* content = column->parentWidget();
    // The lambda captures column by reference, which holds only while this function runs; it is
    // used only here.
    const auto centred = [&](QWidget* w) { column->addWidget(w, 0, Qt::AlignHCenter); };
    centred(makeLogo(64, content));
    column->addSpacing(16);
    centred(dialogstyle::label(QStringLiteral("Morlaven"), dialogstyle::roboto(24, true), palette::white));
    column->addSpacing(8);
    centred(dialogstyle::label(QStringLiteral("Multiplatform Musician's Assistant"), dialogstyle::roboto(14), palette::white70));
    column->addSpacing(16);
    centred(dialogstyle::label(QStringLiteral("Version 1.2.0"), dialogstyle::roboto(14), palette::white54));
    centred(dialogstyle::label(QStringLiteral("© 2026 The Morlaven developers"), dialogstyle::roboto(14), palette::white54));
    column->addSpacing(16);
    QLabel* credit = dialogstyle::label(QStringLiteral("Made for musicians who record in layers.\n"
                                         "Built on Qt, RtAudio, libsndfile and FFmpeg."), dialogstyle::roboto(12), palette::white38);
    // This alignment centres each of the two credit lines inside the label, whereas the layout
    // alignment only centres the label itself.
    credit->setAlignment(Qt::AlignHCenter);
    centred(credit);
    column->addSpacing(8);
    centred(new ProductLink(content));
    dialog->addAction(QStringLiteral("Close"), palette::amber, [dialog] { dialog->close(); });
    dialog->showModal();
    return dialog;
}


/*
 * Builds the help body as one column: general shortcuts, a thin divider, the per-track shortcuts,
 * and a centred manual note with a link. The whole column is torn down and built again each time
 * the last-key provider signals a change, and builds() counts the passes.
 */
#include "features/mixer/presentation/dialogs/help_body.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/dialog_style.h"
#include "features/mixer/presentation/dialogs/product_link.h"
#include "features/mixer/presentation/keyboard/debug_last_key.h"
#include "ui/theme.h"

HelpBody::HelpBody(QWidget* parent) : QWidget(parent) {
    rebuild();
    connect(&debugLastKeyProvider(), &DebugLastKey::changed, this, &HelpBody::rebuild);
}

void HelpBody::rebuild() {
    // The count rises before the teardown, so builds() is 1 after construction and goes up by one
    // for each change signal.
    ++_builds;
    // Deleting the layout does not delete its widgets, so the direct children are deleted as well;
    // the old layout has to go first, because a widget that still has a layout does not install a
    // new one.
    delete layout();
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const char* line : {"Playback: Space", "Record: Ctrl + Space", "Help: 0", "Auto-BPM: A", "Tuner: T",
                             "Metronome: M", "Time Sig Cycle: B", "Count-In Toggle: C",
                             "Save / Load / Export: S / L / E", "Seek: Arrow Keys"}) {
        column->addWidget(dialogstyle::label(QString::fromUtf8(line), dialogstyle::roboto(14), palette::white70));
    }
    auto* divider = new QFrame(this);
    divider->setFixedHeight(16);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setObjectName(QStringLiteral("HelpDivider"));
    divider->setStyleSheet(QStringLiteral("#HelpDivider { border: none; background: transparent; }"));
    auto* line = new QFrame(divider);
    // The line is 2000 px wide and clipped by its divider, so it spans whatever width the column
    // gives; at y 7 with a height of 1 it sits in the middle of the 16 px divider.
    line->setGeometry(0, 7, 2000, 1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(palette::css(palette::white24)));
    column->addWidget(divider);
    column->addWidget(dialogstyle::label(QStringLiteral("Tracks 1-8:"), dialogstyle::roboto(14, true), palette::white));
    for (const char* l : {"  Rec Arm: Number 1-8", "  Delete Content: Ctrl + Alt + 1-8", "  Mute: Alt + 1-8",
                          "  Solo: Ctrl + 1-8"}) {
        column->addWidget(dialogstyle::label(QString::fromUtf8(l), dialogstyle::roboto(14), palette::white70));
    }
    column->addSpacing(48);
    QLabel* manual = dialogstyle::label(QStringLiteral("Detailed manual for Morlaven at:"), dialogstyle::roboto(12), palette::white54);
    column->addWidget(manual, 0, Qt::AlignHCenter);
    column->addWidget(new ProductLink(this), 0, Qt::AlignHCenter);
}

/*
 * Shows a key cap with a short grey description centred under it, in a column with no margins and
 * a 4 px gap.
 */
#include "features/tuner/presentation/key_hint.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/dialog_style.h"
#include "features/tuner/presentation/key_cap.h"
#include "ui/theme.h"

namespace tuner {

KeyHint::KeyHint(const QString& keyLabel, const QString& description, QWidget* parent)
    : QWidget(parent), _keyLabel(keyLabel), _description(description) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The cap is built from the constructor argument rather than the stored field. Both hold the
    // same text, which keyLabel() returns.
    column->addWidget(new KeyCap(keyLabel, this), 0, Qt::AlignHCenter);
    column->addWidget(dialogstyle::label(description, dialogstyle::roboto(10), palette::white54, this), 0,
                      Qt::AlignHCenter);
}

} // namespace tuner

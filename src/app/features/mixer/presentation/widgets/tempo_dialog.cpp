/*
 * Parses typed tempo text and shows a modal tempo dialog around it. The dialog fills a TempoField
 * with the current bpm; Set and Return both run one apply step that parses the field, reports a
 * valid value through setBpm and accepts. Invalid text leaves the dialog open, and Cancel rejects.
 */
#include "features/mixer/presentation/widgets/tempo_dialog.h"

#include <QLineEdit>
#include <QPointer>
#include <limits>

#include "ui/alert_dialog.h"
#include "features/mixer/presentation/widgets/tempo_field.h"
#include "ui/theme.h"

// Accepts an optional sign, an optional 0x or 0X prefix and then digits only, within 30..300. For
// example, " 0x78 " gives 120, "90" gives 90, while "0x", "+", "1e2", "-120" and "301" give
// nothing.
std::optional<int> parseBpmText(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i + 1 < t.size() && t[i] == QLatin1Char('0') && (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= t.size()) {
        return std::nullopt;
    }
    // Large enough for every 64-bit number; anything beyond is rejected like any other
    // number outside the tempo range.
    unsigned long long value = 0;
    bool overflow = false;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return std::nullopt;
        }
        // On overflow the flag is set but scanning goes on, so any later bad character still gives
        // the same empty result.
        if (value > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(digit)) /
                        static_cast<unsigned>(base)) {
            overflow = true;
        } else {
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        }
    }
    // A minus sign is rejected only after the digits are checked, so "-0" is empty too.
    if (overflow || negative || value < 30 || value > 300) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

AlertDialog* showBpmDialog(QWidget* context, std::function<void(int)> setBpm, int bpm) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(QStringLiteral("SetTempoDialog"));
    dialog->setTitle(QStringLiteral("Set Tempo"));
    auto* field = new TempoField(QString::number(bpm), nullptr);
    dialog->setContent(field);
    // Both callbacks check this guard, so they do nothing once the dialog is gone.
    QPointer<AlertDialog> guard(dialog);
    auto apply = [guard, field, setBpm] {
        if (!guard) {
            return;
        }
        const std::optional<int> value = parseBpmText(field->edit()->text());
        // Unparsable or out-of-range text does nothing, and the dialog stays open for correction.
        if (!value) {
            return;
        }
        // With an empty callback the dialog still accepts and closes.
        if (setBpm) {
            setBpm(*value);
        }
        guard->accept();
    };
    dialog->addAction(QStringLiteral("Cancel"), palette::amber, [guard] {
        if (guard) guard->reject();
    });
    dialog->addAction(QStringLiteral("Set"), palette::amber, apply);
    // Return in the field runs the same check as Set.
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, apply);
    // Enter belongs to the field; the dialog's buttons are not default buttons.
    for (DialogTextButton* b : dialog->actions()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Focus and selection come after showing, so typing at once replaces the shown bpm.
    dialog->showModal();
    field->edit()->setFocus();
    field->edit()->selectAll();
    return dialog;
}

#pragma once

#include <QString>
#include <functional>
#include <optional>

class AlertDialog;
class QWidget;

// The tempo typed in the tempo entry: a whole number (white space around it, a sign, decimal
// digits, or hexadecimal after 0x) from 30 to 300; anything else is none.
std::optional<int> parseBpmText(const QString& text);

// Opens the modal "Set Tempo" dialog over `context` and returns at once. "Set" or Enter calls
// `setBpm` with an accepted tempo and closes; unusable text leaves the dialog open.
AlertDialog* showBpmDialog(QWidget* context, std::function<void(int)> setBpm, int bpm);

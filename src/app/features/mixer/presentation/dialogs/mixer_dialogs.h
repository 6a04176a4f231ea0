#pragma once

#include <functional>

#include "features/mixer/presentation/dialogs/product_link.h"

class AlertDialog;

// Each opens modally on `context`'s window and returns at once. A click outside closes without action.
// Reset acts before it closes; quit closes before it acts; delete acts before it closes.
AlertDialog* showResetConfirmation(QWidget* context, std::function<void()> resetAll);
AlertDialog* showQuitConfirmation(QWidget* context, std::function<void()> cleanupAndExit);
AlertDialog* showDeleteTrackConfirmation(QWidget* context, int trackId, std::function<void(int)> clearTrack);
AlertDialog* showHelpDialog(QWidget* context);
AlertDialog* showAboutDialog(QWidget* context);

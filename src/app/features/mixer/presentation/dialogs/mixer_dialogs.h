#pragma once

#include <QLabel>
#include <functional>

class AlertDialog;

// The product's web page, and the link text that shows it without its scheme.
inline constexpr const char* kProductUrl = "https://morlaven.app";
inline constexpr const char* kProductLinkText = "morlaven.app";

// The product link: blue, 12 px, underlined. A click asks the system whether it can open the
// address and opens it only when it can; nothing is reported.
class ProductLink : public QLabel {
    Q_OBJECT
public:
    explicit ProductLink(QWidget* parent = nullptr);

signals:
    void activated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Each opens modally on `context`'s window and returns at once. A click outside closes without action.
// Reset acts before it closes; quit closes before it acts; delete acts before it closes.
AlertDialog* showResetConfirmation(QWidget* context, std::function<void()> resetAll);
AlertDialog* showQuitConfirmation(QWidget* context, std::function<void()> cleanupAndExit);
AlertDialog* showDeleteTrackConfirmation(QWidget* context, int trackId, std::function<void(int)> clearTrack);
AlertDialog* showHelpDialog(QWidget* context);
AlertDialog* showAboutDialog(QWidget* context);

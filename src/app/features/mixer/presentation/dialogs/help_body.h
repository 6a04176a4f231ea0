#pragma once

#include <QWidget>

// The help dialog's body: the keyboard shortcuts and the product link; rebuilt whenever the
// last-key description changes.
class HelpBody : public QWidget {
    Q_OBJECT
public:
    explicit HelpBody(QWidget* parent = nullptr);
    int builds() const { return _builds; }

private:
    void rebuild();

    int _builds = 0;
};

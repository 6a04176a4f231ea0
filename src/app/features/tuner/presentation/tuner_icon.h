#pragma once

#include <QPixmap>
#include <QString>

#include "ui/rounded_box.h"

namespace tuner {

// The tuner's icon: the asset in a tinted box, or the note glyph when the asset is missing.
class TunerIcon : public RoundedBox {
    Q_OBJECT
public:
    explicit TunerIcon(const QString& imagePath, QWidget* parent = nullptr);
    bool showsImage() const { return !_image.isNull(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _image;
};

} // namespace tuner

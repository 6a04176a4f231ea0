#include "features/tuner/presentation/tuner_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "features/tuner/domain/tuner_service.h"
#include "log.h"
#include "number_text.h"
#include "theme.h"

QString TunerDialog::iconPath = QStringLiteral(":/assets/tuner_icon.png");

namespace {

const QColor kDialogBackground = QColor::fromRgba(0xFF222222);
const QColor kIconBox = QColor::fromRgba(0x3340C4FF);
const QColor kUnselected = QColor::fromRgba(0xFF424242);
const QColor kBarrier = QColor::fromRgba(0x8A000000);

constexpr double kRadius = 16.0;
constexpr double kBorder = 2.0;
constexpr int kContentWidth = 400;

// Material icon glyphs.
const QChar kNoteGlyph(0xE405);
const QChar kVolumeDownGlyph(0xE04D);
const QChar kVolumeUpGlyph(0xE050);

QFont roboto(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(pixelSize);
    if (bold) {
        f.setWeight(QFont::Bold);
    }
    return f;
}

QFont iconFont(int pixelSize = 24) {
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(pixelSize);
    return f;
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// Gaussian blur of an 8-bit mask, approximated by three box blurs each way.
void blurMask(QImage& mask, double sigma) {
    const int w = mask.width();
    const int h = mask.height();
    // Box widths whose three passes give about the wanted sigma.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const double m = (12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0);
    const int smaller = static_cast<int>(std::lround(m));
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        const int r = ((pass < smaller ? lower : upper) - 1) / 2;
        const int width = 2 * r + 1;
        for (int y = 0; y < h; ++y) {
            uchar* row = mask.scanLine(y);
            int sum = 0;
            for (int x = -r; x <= r; ++x) {
                sum += (x >= 0 && x < w) ? row[x] : 0;
            }
            for (int x = 0; x < w; ++x) {
                line[static_cast<std::size_t>(x)] = sum;
                const int out = x - r;
                const int in = x + r + 1;
                sum += (in < w ? row[in] : 0) - (out >= 0 ? row[out] : 0);
            }
            for (int x = 0; x < w; ++x) {
                row[x] = static_cast<uchar>(line[static_cast<std::size_t>(x)] / width);
            }
        }
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int y = -r; y <= r; ++y) {
                sum += (y >= 0 && y < h) ? mask.scanLine(y)[x] : 0;
            }
            for (int y = 0; y < h; ++y) {
                line[static_cast<std::size_t>(y)] = sum;
                const int out = y - r;
                const int in = y + r + 1;
                sum += (in < h ? mask.scanLine(in)[x] : 0) - (out >= 0 ? mask.scanLine(out)[x] : 0);
            }
            for (int y = 0; y < h; ++y) {
                mask.scanLine(y)[x] = static_cast<uchar>(line[static_cast<std::size_t>(y)] / width);
            }
        }
    }
}

// The dialog never waits for its tones; a failure is noted and goes no further.
QCoro::Task<void> detach(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        Logger(QStringLiteral("TunerDialog")).warning(QStringLiteral("Tone failed: ") + QString::fromUtf8(e.what()));
    }
}

bool isOwnKey(int key) {
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Shift+Tab arrives as Backtab; modifiers are not looked at
    case Qt::Key_Right:
    case Qt::Key_Left:
    case Qt::Key_Space:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace tuner {

// ---- NoteLetter ----

NoteLetter::NoteLetter(QWidget* parent) : QWidget(parent) {
    setFont(roboto(96, true));
    setFixedHeight(120);
}

QSize NoteLetter::sizeHint() const { return {kContentWidth, 120}; }

QColor NoteLetter::letterColor() const { return _glowing ? palette::lightBlue : palette::white24; }

void NoteLetter::setLetter(const QString& letter, bool glowing) {
    if (letter == _letter && glowing == _glowing) {
        return;
    }
    if (letter != _letter) {
        _glow = QImage();
    }
    _letter = letter;
    _glowing = glowing;
    update();
}

void NoteLetter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font());
    const double advance = metrics.horizontalAdvance(_letter);
    const QPointF baseline((width() - advance) / 2.0,
                           (height() - (metrics.ascent() + metrics.descent())) / 2.0 + metrics.ascent());
    QPainterPath glyphs;
    glyphs.addText(baseline, font(), _letter);

    if (_glowing) {
        if (_glow.isNull() || _glowFor != size()) {
            // Blur radius 20 and spread 5 around the letter, no offset.
            QImage mask(size(), QImage::Format_Alpha8);
            mask.fill(0);
            {
                QPainter m(&mask);
                m.setRenderHint(QPainter::Antialiasing);
                m.setPen(QPen(Qt::black, 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                m.setBrush(Qt::black);
                m.drawPath(glyphs);
            }
            blurMask(mask, 20.0 * 0.57735 + 0.5);
            _glow = QImage(size(), QImage::Format_ARGB32_Premultiplied);
            _glow.fill(palette::lightBlue);
            QPainter g(&_glow);
            g.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            g.drawImage(0, 0, mask);
            _glowFor = size();
        }
        p.drawImage(0, 0, _glow);
    }
    p.fillPath(glyphs, letterColor());
}

// ---- StringButton ----

StringButton::StringButton(const QString& name, QWidget* parent) : QWidget(parent), _name(name) {
    setFont(roboto(14, true));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize StringButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(_name) + 24, metrics.height() + 24};
}

void StringButton::setSelected(bool selected) {
    if (selected != _selected) {
        _selected = selected;
        update();
    }
}

void StringButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double diameter = std::min(width(), height());
    const QRectF circle((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter);
    p.setPen(Qt::NoPen);
    p.setBrush(_selected ? palette::lightBlue : kUnselected);
    p.drawEllipse(circle);
    // The 2 px ring lies inside the circle's edge.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(_selected ? palette::white : QColor(Qt::transparent), 2.0));
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    p.setPen(_selected ? QColor::fromRgba(0xFF000000) : palette::white70);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, _name);
}

void StringButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _pressed = true;
    }
}

void StringButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    _pressed = false;
    if (tap) {
        emit tapped();
    }
}

// ---- VolumeSlider ----

namespace {
constexpr double kTrackInset = 20.0; // room for the thumb's overlay at both ends
constexpr double kTrackHeight = 4.0;
constexpr double kThumbRadius = 10.0;
} // namespace

VolumeSlider::VolumeSlider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize VolumeSlider::sizeHint() const { return {200, 48}; }

void VolumeSlider::setValue(double value) {
    value = std::clamp(value, 0.0, 1.0);
    if (value != _value) {
        _value = value;
        update();
    }
}

double VolumeSlider::xForValue(double v) const { return kTrackInset + v * (width() - 2.0 * kTrackInset); }

double VolumeSlider::valueAt(double x) const {
    const double span = width() - 2.0 * kTrackInset;
    if (span <= 0.0) {
        return _value;
    }
    return std::clamp((x - kTrackInset) / span, 0.0, 1.0);
}

void VolumeSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double cy = height() / 2.0;
    const double left = kTrackInset;
    const double right = width() - kTrackInset;
    const double thumb = xForValue(_value);
    const double r = kTrackHeight / 2.0;
    p.setBrush(kUnselected);
    p.drawRoundedRect(QRectF(left, cy - r, right - left, kTrackHeight), r, r);
    p.setBrush(palette::lightBlue);
    p.drawRoundedRect(QRectF(left, cy - r, thumb - left, kTrackHeight), r, r);
    p.drawEllipse(QPointF(thumb, cy), kThumbRadius, kThumbRadius);
}

void VolumeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    _dragging = true;
    const double v = valueAt(event->position().x());
    setValue(v);
    emit changed(v);
}

void VolumeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) {
        return;
    }
    const double v = valueAt(event->position().x());
    if (v != _value) {
        setValue(v);
        emit changed(v);
    }
}

void VolumeSlider::mouseReleaseEvent(QMouseEvent*) { _dragging = false; }

// ---- KeyHint ----

namespace {
// The key cap: padding 8 / 4, a 1 px border at 38 % white, corner radius 4.
class KeyCap : public QWidget {
    Q_OBJECT
public:
    KeyCap(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
        setFont(roboto(10, true));
        const QFontMetrics m(font());
        setFixedSize(m.horizontalAdvance(_text) + 16, m.height() + 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette::white38, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setPen(palette::white);
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
};
} // namespace

KeyHint::KeyHint(const QString& keyLabel, const QString& description, QWidget* parent)
    : QWidget(parent), _keyLabel(keyLabel), _description(description) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new KeyCap(keyLabel, this), 0, Qt::AlignHCenter);
    column->addWidget(makeLabel(description, roboto(10), palette::white54, this), 0, Qt::AlignHCenter);
}

// ---- TunerIcon ----

TunerIcon::TunerIcon(const QString& imagePath, QWidget* parent) : QWidget(parent) {
    QPixmap image(imagePath);
    if (!image.isNull()) {
        _image = image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    setFont(iconFont(24));
    setFixedSize(sizeHint());
}

QSize TunerIcon::sizeHint() const { return showsImage() ? QSize(48, 48) : QSize(40, 40); }

void TunerIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kIconBox);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    if (showsImage()) {
        p.drawPixmap(8, 8, _image);
    } else {
        p.setPen(palette::lightBlue);
        p.drawText(rect(), Qt::AlignCenter, QString(kNoteGlyph));
    }
}

} // namespace tuner

// ---- TunerDialog ----

const std::array<GuitarString, 6>& TunerDialog::guitarStrings() {
    static const std::array<GuitarString, 6> strings{{
        {QStringLiteral("E"), 82.41, 2},
        {QStringLiteral("A"), 110.0, 2},
        {QStringLiteral("D"), 146.83, 3},
        {QStringLiteral("G"), 196.0, 3},
        {QStringLiteral("H"), 246.94, 3},
        {QStringLiteral("e"), 329.63, 4},
    }};
    return strings;
}

TunerDialog::TunerDialog(QWidget* parent) : AlertDialog(parent), _tunerService(std::make_unique<TunerService>()) {
    setObjectName(QStringLiteral("TunerDialog"));
    setBackground(kDialogBackground);
    // The dialog itself is the focus node: no child takes the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    if (auto* cardLayout = qobject_cast<QVBoxLayout*>(card()->layout())) {
        cardLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->setSpacing(0);
    }

    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);

    // Title row, padding 16.
    auto* title = new QWidget(body);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(16, 16, 16, 16);
    titleRow->setSpacing(0);
    _icon = new tuner::TunerIcon(iconPath, title);
    titleRow->addWidget(_icon, 0, Qt::AlignVCenter);
    titleRow->addSpacing(12);
    titleRow->addWidget(makeLabel(QStringLiteral("Tuner"), roboto(24), palette::white, title), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    titleRow->addWidget(makeLabel(QStringLiteral("ESC to Close"), roboto(12), palette::white38, title), 0,
                        Qt::AlignVCenter);
    bodyLayout->addWidget(title);

    // Content, 400 px wide, with the dialog's usual paddings.
    auto* content = new QWidget(body);
    content->setFixedWidth(kContentWidth + 48);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(0);

    _letter = new tuner::NoteLetter(content);
    column->addWidget(_letter);
    _frequency = makeLabel(QString(), roboto(16), palette::white54, content);
    column->addWidget(_frequency, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(0);
    buttonRow->addStretch(1);
    for (int i = 0; i < 6; ++i) {
        auto* button = new tuner::StringButton(guitarStrings()[static_cast<std::size_t>(i)].name, content);
        connect(button, &tuner::StringButton::tapped, this, [this, i] { _changeNote(i); });
        buttonRow->addSpacing(4);
        buttonRow->addWidget(button);
        buttonRow->addSpacing(4);
        _stringButtons[static_cast<std::size_t>(i)] = button;
    }
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    column->addSpacing(24);

    auto* volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(0);
    volumeRow->addWidget(makeLabel(QString(kVolumeDownGlyph), iconFont(), palette::white54, content), 0,
                         Qt::AlignVCenter);
    _slider = new tuner::VolumeSlider(content);
    connect(_slider, &tuner::VolumeSlider::changed, this, [this](double v) { _setVolume(v); });
    volumeRow->addWidget(_slider, 1);
    volumeRow->addWidget(makeLabel(QString(kVolumeUpGlyph), iconFont(), palette::white54, content), 0,
                         Qt::AlignVCenter);
    column->addLayout(volumeRow);

    // Gap 16, a hairline divider in the middle of its own 16, gap 16.
    column->addSpacing(16);
    auto* divider = new QWidget(content);
    divider->setFixedHeight(16);
    divider->setObjectName(QStringLiteral("TunerDivider"));
    auto* dividerLayout = new QVBoxLayout(divider);
    dividerLayout->setContentsMargins(0, 7, 0, 8);
    auto* line = new QWidget(divider);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette lp = line->palette();
    lp.setColor(QPalette::Window, palette::white24);
    line->setPalette(lp);
    dividerLayout->addWidget(line);
    column->addWidget(divider);
    column->addSpacing(16);

    auto* hints = new QHBoxLayout;
    hints->setSpacing(0);
    hints->addStretch(1);
    hints->addWidget(new tuner::KeyHint(QStringLiteral("TAB / Arrows"), QStringLiteral("Next String"), content));
    hints->addStretch(1);
    hints->addWidget(new tuner::KeyHint(QStringLiteral("SPACE"), QStringLiteral("Play / Stop"), content));
    hints->addStretch(1);
    column->addLayout(hints);

    bodyLayout->addWidget(content);
    setContent(body);

    _closeButton = addAction(QStringLiteral("Close"), palette::lightBlue, [this] { reject(); });
    // Enter must not press it, and it must not take the keys from the dialog.
    _closeButton->setAutoDefault(false);
    _closeButton->setDefault(false);
    _closeButton->setFocusPolicy(Qt::NoFocus);
    if (QWidget* actionRow = _closeButton->parentWidget(); actionRow && actionRow->layout()) {
        actionRow->layout()->setContentsMargins(24, 0, 24, 24);
    }

    _refresh();
}

TunerDialog::~TunerDialog() { _dispose(); }

QList<tuner::KeyHint*> TunerDialog::keyHints() const { return findChildren<tuner::KeyHint*>(); }

void TunerDialog::_refresh() {
    const GuitarString& string = guitarStrings()[static_cast<std::size_t>(_selectedString)];
    _letter->setLetter(string.name, _tonePlaying);
    _frequency->setText(numberQText(string.freq) + QStringLiteral(" Hz"));
    for (int i = 0; i < 6; ++i) {
        _stringButtons[static_cast<std::size_t>(i)]->setSelected(i == _selectedString);
    }
    _slider->setValue(_toneVolume);
}

void TunerDialog::_changeNote(int index) {
    _selectedString = ((index % 6) + 6) % 6;
    _refresh();
    if (_tonePlaying) {
        detach(_tunerService->playTone(guitarStrings()[static_cast<std::size_t>(_selectedString)].freq));
    }
}

void TunerDialog::_togglePlay() {
    _tonePlaying = !_tonePlaying;
    _refresh();
    if (_tonePlaying) {
        detach(_tunerService->playTone(guitarStrings()[static_cast<std::size_t>(_selectedString)].freq));
    } else {
        detach(_tunerService->stopTone());
    }
}

void TunerDialog::_adjustVolume(double step) { _setVolume(std::clamp(_toneVolume + step, 0.0, 1.0)); }

void TunerDialog::_setVolume(double volume) {
    _toneVolume = volume;
    _refresh();
    _tunerService->setVolume(_toneVolume);
}

void TunerDialog::_dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    detach(_tunerService->stopTone());
}

void TunerDialog::done(int result) {
    _dispose();
    AlertDialog::done(result);
}

bool TunerDialog::_handleKey(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Right:
        _changeNote(_selectedString + 1);
        return true;
    case Qt::Key_Left:
        _changeNote(_selectedString - 1 == -1 ? 5 : _selectedString - 1);
        return true;
    case Qt::Key_Space:
        _togglePlay();
        return true;
    case Qt::Key_Up:
        _adjustVolume(0.1);
        return true;
    case Qt::Key_Down:
        _adjustVolume(-0.1);
        return true;
    case Qt::Key_Escape:
        reject();
        return true;
    default:
        return false;
    }
}

bool TunerDialog::event(QEvent* event) {
    // Only key-down acts: repeats and key-up go on untouched, so holding a key acts once.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && isOwnKey(key->key())) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && _handleKey(key)) {
            event->accept();
            return true;
        }
    }
    return AlertDialog::event(event);
}

void TunerDialog::showEvent(QShowEvent* event) {
    AlertDialog::showEvent(event);
    setFocus(Qt::ActiveWindowFocusReason);
}

void TunerDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintBackdrop(p, kBarrier);
    const QRectF cardRect(card()->geometry());
    p.setPen(Qt::NoPen);
    p.setBrush(kDialogBackground);
    p.drawRoundedRect(cardRect, kRadius, kRadius);
    // The border lies inside the card's edge.
    const double half = kBorder / 2.0;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::lightBlue, kBorder));
    p.drawRoundedRect(cardRect.adjusted(half, half, -half, -half), kRadius - half, kRadius - half);
}

TunerDialog* showTunerDialog(QWidget* parent) {
    auto* dialog = new TunerDialog(parent);
    dialog->showModal();
    return dialog;
}

#include "tuner_dialog.moc"

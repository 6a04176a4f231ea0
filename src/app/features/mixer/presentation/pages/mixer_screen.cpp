#include "features/mixer/presentation/pages/mixer_screen.h"

#include "features/mixer/presentation/mixer_provider.h"

MixerScreen::MixerScreen(QWidget* parent) : QWidget(parent) {
    // The first read creates the controller.
    (void)mixerProvider();
    setFocusPolicy(Qt::StrongFocus);
}

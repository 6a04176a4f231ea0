// Stand-ins for controller operations that have not landed yet; the real ones win at link time.
#include "features/mixer/presentation/mixer_provider.h"

__attribute__((weak)) QCoro::Task<void> MixerNotifier::saveProject() { co_return; }
__attribute__((weak)) QCoro::Task<void> MixerNotifier::loadProject() { co_return; }
__attribute__((weak)) QCoro::Task<void> MixerNotifier::exportProject(QPointer<QWidget>) { co_return; }

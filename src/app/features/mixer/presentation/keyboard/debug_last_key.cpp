/*
 * Keeps the last key's description and emits changed only for a different text; one heap instance,
 * never deleted, serves the run.
 */
#include "features/mixer/presentation/keyboard/debug_last_key.h"

void DebugLastKey::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    _text = text;
    emit changed(_text);
}

DebugLastKey& debugLastKeyProvider() {
    static DebugLastKey* provider = new DebugLastKey();
    return *provider;
}

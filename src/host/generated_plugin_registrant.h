#pragma once

// Registers the native plugins in the order file dialogs, application directories, audio
// capture, URL opening.
void RegisterGeneratedPlugins();

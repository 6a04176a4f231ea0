#pragma once

class QWidget;

// The one symbol the host looks up in libApp.so. `content` is the window's content area;
// App puts its root widget inside it. Returns 0 once start-up is under way.
extern "C" int morlavenAppEntry(QWidget* content);
using MorlavenAppEntryFn = int (*)(QWidget*);
inline constexpr const char* kMorlavenAppEntrySymbol = "morlavenAppEntry";

#pragma once

// The white highlight of a hovered or pressed button, as an opacity; 0 when neither.
inline double hoverHighlight(bool hovered, bool down) { return down ? 0.1 : (hovered ? 0.08 : 0.0); }

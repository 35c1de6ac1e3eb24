#pragma once

// Makes this program's own widgets answer screen readers as what they are: the transcript
// as a read-only text (TranscriptAccessible), the main window as a window and the flow
// diagram as a picture (a plain widget would be a "filler"); a menu command's tool tip is
// its description; a push button's press clicks without Qt's tenth of a second of animation.
// Once is enough; each such widget calls it before it can be asked.
void installAccessibility();

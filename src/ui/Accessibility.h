#pragma once

// Makes this program's own widgets answer screen readers as what they are: the transcript
// as a read-only text (TranscriptAccessible), the main window as a window (a plain widget
// would be a "filler"). Once is enough; each such widget calls it before it can be asked.
void installAccessibility();

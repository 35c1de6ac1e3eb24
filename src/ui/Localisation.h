#pragma once

class QCoreApplication;

// The window is Japanese on any system, whatever its language and whatever fonts it has.

// The window was designed with two Windows fonts; where they are missing, their names stand
// for the IPA fonts of the same metrics. Call once the application exists, before any window.
void registerFontSubstitutes();

// Qt's own texts (the buttons of its message boxes, its file dialogs, the context menus of
// text boxes) in Japanese, from Qt's translations (Debian's qt6-translations-l10n). False when
// they are not installed: Qt then speaks English.
bool installQtJapanese(QCoreApplication& application);

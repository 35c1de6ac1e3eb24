#pragma once

#include <QString>

// The folder that holds POP3.INI, tmp.txt and tmp.eml: $QUILLON_DIR when set, otherwise
// the executable's own folder.
QString programDirectory();

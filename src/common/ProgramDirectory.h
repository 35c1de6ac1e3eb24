#pragma once

#include <QString>

// The folder that holds POP3.INI, tmp.txt and tmp.eml: $QUILLON_DIR when set; otherwise the
// executable's own folder while the user may write there (a copy in a folder of its own
// keeps its files beside it); otherwise, as for a program installed in /usr/bin,
// $XDG_DATA_HOME/quillon, made with mode 0700 when missing.
QString programDirectory();

// What the choice depends on. programDirectory() reads it from the process; the tests give
// it by hand, so that each branch is taken whoever runs them, root included.
struct ProgramDirectoryInputs {
    QString quillonDir; // $QUILLON_DIR
    QString executableDir;
    bool executableDirWritable = false;
    QString xdgDataHome; // $XDG_DATA_HOME
    QString home;
};

ProgramDirectoryInputs programDirectoryInputs();

// The folder the rule picks for these inputs; makes it when it is the one under the home.
QString programDirectory(const ProgramDirectoryInputs& inputs);

// Whether the user may create files in the folder, as the kernel decides for the real user
// (root may write almost anywhere, a read-only mount refuses everyone).
bool isWritableFolder(const QString& path);

// Makes the folder, and any missing above it, when it is missing: closed to others (mode
// 0700) whatever the umask, since it holds accounts and mail. One that exists is left as it is.
void makePrivateFolder(const QString& path);

#pragma once

#include <QString>
#include <QStringList>

// The demo server as a classroom uses it: `learners` clients logged in at once, each sending
// `commands` one-line commands one after the other, with the teacher's page open on its
// event stream. Table rows (Markdown) with the server's resident size and how long each
// command took to show as an update on the page.
QStringList classroomLoad(int learners, int commands);

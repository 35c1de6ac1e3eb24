#pragma once

#include <QtGlobal>

// One read of the socket: where its octets stand in the connection, and when they came.
struct ReceivedPiece {
    qint64 start = 0; // among the connection's octets
    qint64 octets = 0;
    qint64 number = 0;    // counting up through the connection
    qint64 arrivedUs = 0; // since the connection opened
    qint64 gapUs = -1;    // since the piece before; -1 for the connection's first
};

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// How a saved transcript is encoded.
enum class TranscriptEncoding {
    Utf8WithBom, // every character kept; editors on any system read it
    Cp932,       // what older Japanese Windows editors expect
};

struct EncodedTranscript {
    QByteArray bytes;
    qsizetype replaced = 0; // characters code page 932 lacks, written as "?"
};

// The transcript as the pane shows it (its lines joined by "\n"), every line end written as
// CR LF. A character code page 932 cannot hold becomes "?", one for each: the file keeps the
// rest of the line readable, and the count lets the user be told.
EncodedTranscript encodeTranscript(const QString& shown, TranscriptEncoding encoding);

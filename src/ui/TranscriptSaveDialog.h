#pragma once

#include "ui/TranscriptFile.h"

#include <QString>

#include <optional>

// Asks where to save the transcript, in which form and how to encode it. The real one is a file
// dialog whose type filter is the encoding; tests answer it.
class TranscriptSaveDialog {
public:
    // The transcript as text, or the session's record (docs/record-format.md), which may
    // hide the user's and the server's names.
    enum class Form { Text, Record, RecordNamesHidden };
    struct Choice {
        QString path;
        TranscriptEncoding encoding = TranscriptEncoding::Utf8WithBom;
        Form form = Form::Text;
    };

    virtual ~TranscriptSaveDialog() = default;
    // Returns when the user has chosen; nullopt when they cancelled.
    virtual std::optional<Choice> ask() = 0;
};

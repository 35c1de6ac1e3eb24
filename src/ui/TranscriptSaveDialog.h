#pragma once

#include "ui/TranscriptFile.h"

#include <QString>

#include <optional>

// Asks where to save the transcript and how to encode it. The real one is a file dialog whose
// type filter is the encoding; tests answer it.
class TranscriptSaveDialog {
public:
    struct Choice {
        QString path;
        TranscriptEncoding encoding = TranscriptEncoding::Utf8WithBom;
    };

    virtual ~TranscriptSaveDialog() = default;
    // Returns when the user has chosen; nullopt when they cancelled.
    virtual std::optional<Choice> ask() = 0;
};

#pragma once

#include "ui/TranscriptSaveDialog.h"

// Answers the save dialog with the choice set beforehand (nullopt: the user cancels) and
// counts how often it was asked. Header-only: link quillon_ui to use it.
class RecordingTranscriptSaveDialog : public TranscriptSaveDialog {
public:
    std::optional<Choice> ask() override
    {
        ++asked;
        return answer;
    }

    std::optional<Choice> answer;
    int asked = 0;
};

#pragma once

#include "ui/TranscriptSaveDialog.h"

class QWidget;

// A modal file dialog over the window. It opens where the last transcript went, with the
// form and encoding chosen then, so that saving a second one is two key presses.
class QtTranscriptSaveDialog : public TranscriptSaveDialog {
public:
    explicit QtTranscriptSaveDialog(QWidget* parent) : parent_(parent) {}
    std::optional<Choice> ask() override;

private:
    QWidget* parent_;
    QString lastPath_;
    TranscriptEncoding lastEncoding_ = TranscriptEncoding::Utf8WithBom;
    Form lastForm_ = Form::Text;
};

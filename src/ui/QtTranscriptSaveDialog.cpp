#include "ui/QtTranscriptSaveDialog.h"

#include <QDir>
#include <QFileDialog>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

std::optional<TranscriptSaveDialog::Choice> QtTranscriptSaveDialog::ask()
{
    const std::array<std::pair<QString, TranscriptEncoding>, 2> filters{{
        {u"UTF-8・BOM付き (*.txt)"_s, TranscriptEncoding::Utf8WithBom},
        {u"シフトJIS・cp932 (*.txt)"_s, TranscriptEncoding::Cp932},
    }};
    QFileDialog dialog(parent_, u"記録を保存"_s);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(u"txt"_s);
    QStringList names;
    for (const auto& [name, encoding] : filters)
        names.append(name);
    dialog.setNameFilters(names);
    for (const auto& [name, encoding] : filters) {
        if (encoding == lastEncoding_)
            dialog.selectNameFilter(name);
    }
    dialog.selectFile(lastPath_.isEmpty() ? QDir::home().filePath(u"通信の記録.txt"_s) : lastPath_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    Choice choice{dialog.selectedFiles().constFirst(), lastEncoding_};
    for (const auto& [name, encoding] : filters) {
        if (name == dialog.selectedNameFilter())
            choice.encoding = encoding;
    }
    lastPath_ = choice.path;
    lastEncoding_ = choice.encoding;
    return choice;
}

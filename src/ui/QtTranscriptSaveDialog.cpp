#include "ui/QtTranscriptSaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QObject>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

std::optional<TranscriptSaveDialog::Choice> QtTranscriptSaveDialog::ask()
{
    struct Filter {
        QString name;
        TranscriptEncoding encoding;
        Form form;
    };
    // A record is ASCII: the encoding does not matter to it.
    const std::array<Filter, 4> filters{{
        {u"UTF-8・BOM付き (*.txt)"_s, TranscriptEncoding::Utf8WithBom, Form::Text},
        {u"シフトJIS・cp932 (*.txt)"_s, TranscriptEncoding::Cp932, Form::Text},
        {u"セッションの記録 (*.qrec)"_s, TranscriptEncoding::Utf8WithBom, Form::Record},
        {u"セッションの記録・ユーザ名とサーバ名を伏せる (*.qrec)"_s,
         TranscriptEncoding::Utf8WithBom, Form::RecordNamesHidden},
    }};
    auto suffix = [](Form form) { return form == Form::Text ? u"txt"_s : u"qrec"_s; };
    QFileDialog dialog(parent_, u"記録を保存"_s);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix(lastForm_));
    QStringList names;
    for (const Filter& filter : filters)
        names.append(filter.name);
    dialog.setNameFilters(names);
    for (const Filter& filter : filters) {
        if (filter.encoding == lastEncoding_ && filter.form == lastForm_)
            dialog.selectNameFilter(filter.name);
    }
    auto chosen = [&filters](const QString& name) {
        for (const Filter& filter : filters) {
            if (filter.name == name)
                return filter;
        }
        return filters.front();
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, &chosen, &suffix](const QString& name) {
                         dialog.setDefaultSuffix(suffix(chosen(name).form));
                     });
    dialog.selectFile(lastPath_.isEmpty()
                          ? QDir::home().filePath(u"通信の記録."_s + suffix(lastForm_))
                          : lastPath_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const Filter filter = chosen(dialog.selectedNameFilter());
    Choice choice{dialog.selectedFiles().constFirst(), filter.encoding, filter.form};
    lastPath_ = choice.path;
    lastEncoding_ = choice.encoding;
    lastForm_ = choice.form;
    return choice;
}

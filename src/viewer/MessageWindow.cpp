#include "viewer/MessageWindow.h"

#include "common/MessageBoxes.h"
#include "mailbox/FileSink.h"
#include "message/MessageModel.h"
#include "message/RawView.h"
#include "widgets/FormLook.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

using Kind = MessageModel::Kind;

// The header fields of a part shown at most in its summary, and the characters of each
// (and of a name or type in the tree); the ヘッダ and 原文 tabs have more.
constexpr int shownPartFields = 20;
constexpr qsizetype shownFieldCharacters = 300;

// The text, or its beginning and a mark when it is longer than shown.
QString clipped(const QString& text)
{
    return text.size() > shownFieldCharacters ? text.first(shownFieldCharacters) + u'…' : text;
}

QString number(qint64 n)
{
    return QLocale(QLocale::Japanese, QLocale::Japan).toString(n);
}

QString octets(qint64 n)
{
    return number(n) + u"バイト"_s;
}

QPlainTextEdit* makeTextView(QWidget* parent, const QString& name, bool fixedWidth)
{
    auto* view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    // A caret the keys move, so that a screen reader can read the text line by line.
    view->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    view->setTabChangesFocus(true);
    view->setObjectName(name);
    view->setAccessibleName(name);
    if (fixedWidth) {
        // IPA Gothic's fixed-width face: a full-width character takes two columns.
        QFont font(u"IPAGothic"_s);
        font.setStyleHint(QFont::TypeWriter);
        font.setPointSizeF(10);
        view->setFont(font);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    return view;
}

QLabel* makeLabel(QWidget* parent, const QString& objectName, const QString& accessibleName)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setObjectName(objectName);
    label->setAccessibleName(accessibleName);
    return label;
}

QString partLabel(const MessageModel::Part& part)
{
    QString label = part.number.isEmpty() ? u"全体"_s : part.number;
    if (!part.fileName.isEmpty())
        label += u"　"_s + clipped(part.fileName);
    return label;
}

QString charsetText(const MessageModel::Part& part)
{
    if (!part.charset.isEmpty())
        return part.charset;
    // RFC 2045 section 5.2: text without a charset is US-ASCII.
    return part.kind == Kind::Text ? u"US-ASCII（指定なし）"_s : QString();
}

QString encodingText(const MessageModel::Part& part)
{
    if (!part.transferEncoding.isEmpty())
        return part.transferEncoding;
    // RFC 2045 section 6.1: no Content-Transfer-Encoding means 7bit.
    return part.children == 0 && part.kind != Kind::Message ? u"7bit（指定なし）"_s : QString();
}

QString sizeText(const MessageModel::Part& part)
{
    if (part.kind == Kind::Multipart || part.kind == Kind::Message)
        return number(part.children) + u"個のパート・計"_s + octets(part.size);
    return octets(part.size);
}

// A name for a saved part that stays in the folder chosen: a name from the message may
// hold a path ("../.bashrc"), and only its last piece is kept.
QString safeFileName(const MessageModel::Part& part)
{
    QString name = part.fileName;
    name = name.mid(qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1).trimmed();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (!name.isEmpty())
        return name;
    const QString numbered = part.number.isEmpty() ? u"1"_s : part.number;
    return u"part-"_s + numbered + (part.kind == Kind::Text ? u".txt"_s : u".bin"_s);
}

} // namespace

MessageWindow::MessageWindow(MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window), boxes_(boxes)
{
    setObjectName(u"MessageWindow"_s);
    setFont(gothic(9));
    resize(880, 640);
    createControls();
    askSavePath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, u"パートを保存"_s, suggested);
    };
}

MessageWindow::~MessageWindow() = default;

void MessageWindow::createControls()
{
    auto* layout = new QVBoxLayout(this);

    Notes = makeTextView(this, u"メールの問題"_s, false);
    Notes->setObjectName(u"Notes"_s);
    Notes->setMaximumHeight(Notes->fontMetrics().lineSpacing() * 6);
    Notes->hide();
    layout->addWidget(Notes);

    Tabs = new QTabWidget(this);
    Tabs->setObjectName(u"Tabs"_s);
    Tabs->setAccessibleName(u"表示の切り替え"_s);
    layout->addWidget(Tabs, 1);

    // 原文
    RawPage = new QWidget(Tabs);
    auto* raw = new QVBoxLayout(RawPage);
    ShowLineEnds = new QCheckBox(u"改行（CR LF）を記号で表示する(&L)"_s, RawPage);
    ShowLineEnds->setObjectName(u"ShowLineEnds"_s);
    ShowLineEnds->setAccessibleName(u"改行（CR LF）を記号で表示する"_s);
    ShowLineEnds->setToolTip(u"CR LF は ↵、LF だけの改行は ↓ で示します"_s);
    RawSummary = makeLabel(RawPage, u"RawSummary"_s, u"原文の行数"_s);
    RawView = makeTextView(RawPage, u"原文"_s, true);
    RawView->setObjectName(u"RawView"_s);
    raw->addWidget(ShowLineEnds);
    raw->addWidget(RawSummary);
    raw->addWidget(RawView, 1);

    // ヘッダ
    HeaderPage = new QWidget(Tabs);
    auto* header = new QVBoxLayout(HeaderPage);
    HeaderLegend = makeLabel(HeaderPage, u"HeaderLegend"_s, u"ヘッダの見かた"_s);
    HeaderLegend->setText(
        u"各フィールドを、送られたままの形と、符号化された語（=?文字コード?B?…?=）を復号した形で"
        u"示します。↵（CR LF）と ↓（LF だけ）は折り返し（改行のあとに空白を置いて、次の行へ続けた"
        u"ところ）です。"_s);
    HeaderView = makeTextView(HeaderPage, u"ヘッダ"_s, true);
    HeaderView->setObjectName(u"HeaderView"_s);
    HeaderView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    header->addWidget(HeaderLegend);
    header->addWidget(HeaderView, 1);

    // 構造
    StructurePage = new QWidget(Tabs);
    auto* structure = new QHBoxLayout(StructurePage);
    // The tree above, at the window's whole width for its five columns; the part below.
    auto* splitter = new QSplitter(Qt::Vertical, StructurePage);
    splitter->setChildrenCollapsible(false);
    structure->addWidget(splitter);
    PartTree = new QTreeWidget(splitter);
    PartTree->setObjectName(u"PartTree"_s);
    PartTree->setAccessibleName(u"MIMEの構造"_s);
    PartTree->setHeaderLabels(
        {u"パート"_s, u"種類"_s, u"文字コード"_s, u"転送エンコーディング"_s, u"大きさ"_s});
    PartTree->headerItem()->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    PartTree->setRootIsDecorated(true);
    PartTree->setUniformRowHeights(true);
    auto* detail = new QWidget(splitter);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    PartSummary = makeLabel(detail, u"PartSummary"_s, u"パートの説明"_s);
    PartView = new QStackedWidget(detail);
    PartView->setObjectName(u"PartView"_s);
    PartView->setAccessibleName(u"パートの中身"_s);
    PartText = makeTextView(PartView, u"パートの中身"_s, true);
    PartText->setObjectName(u"PartText"_s);
    PartImageArea = new QScrollArea(PartView);
    PartImageArea->setObjectName(u"PartImageArea"_s);
    PartImageArea->setAccessibleName(u"画像の表示"_s);
    PartImage = new QLabel(PartImageArea);
    PartImage->setObjectName(u"PartImage"_s);
    PartImage->setAccessibleName(u"画像"_s);
    PartImage->setAlignment(Qt::AlignCenter);
    PartImageArea->setWidget(PartImage);
    PartImageArea->setWidgetResizable(true);
    PartInfo = makeLabel(PartView, u"PartInfo"_s, u"パートの情報"_s);
    PartInfo->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    PartView->addWidget(PartText);
    PartView->addWidget(PartImageArea);
    PartView->addWidget(PartInfo);
    SavePart = new QPushButton(u"保存(&S)..."_s, detail);
    SavePart->setObjectName(u"SavePart"_s);
    SavePart->setAccessibleName(u"保存..."_s);
    SavePart->setToolTip(u"選んだパートを復号して、ファイルに保存します"_s);
    SavePart->setEnabled(false);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    saveRow->addWidget(SavePart);
    detailLayout->addWidget(PartSummary);
    detailLayout->addWidget(PartView, 1);
    detailLayout->addLayout(saveRow);
    splitter->addWidget(PartTree);
    splitter->addWidget(detail);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);

    const QString tabNames[] = {u"原文"_s, u"ヘッダ"_s, u"構造"_s};
    QWidget* pages[] = {RawPage, HeaderPage, StructurePage};
    QWidget* firstControls[] = {RawView, HeaderView, PartTree};
    const char* objectNames[] = {"RawPage", "HeaderPage", "StructurePage"};
    for (int i = 0; i < 3; ++i) {
        pages[i]->setObjectName(QLatin1String(objectNames[i]));
        pages[i]->setAccessibleName(tabNames[i]);
        Tabs->addTab(pages[i], tabNames[i]);
        Tabs->setTabToolTip(i, u"Alt+"_s + QString::number(i + 1));
        // Alt+1, Alt+2, Alt+3 choose a tab from anywhere in the window.
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + i)), this);
        connect(shortcut, &QShortcut::activated, this, [this, i, first = firstControls[i]] {
            Tabs->setCurrentIndex(i);
            first->setFocus(Qt::ShortcutFocusReason);
        });
    }

    auto* bottom = new QHBoxLayout;
    Status = makeLabel(this, u"Status"_s, u"保存の結果"_s);
    CloseButton = new QPushButton(u"閉じる"_s, this);
    CloseButton->setObjectName(u"CloseButton"_s);
    CloseButton->setAccessibleName(u"閉じる"_s);
    bottom->addWidget(Status, 1);
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);

    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ShowLineEnds, &QCheckBox::toggled, this, &MessageWindow::showRaw);
    connect(PartTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
                if (item)
                    choosePart(item->data(0, Qt::UserRole).toInt());
            });
    connect(SavePart, &QPushButton::clicked, this, &MessageWindow::SavePartClick);
}

void MessageWindow::load(const QString& path)
{
    path_ = path;
    model_ = std::make_unique<MessageModel>(MessageModel::fromFile(path));
    setWindowTitle(u"メールの中身 - "_s + QFileInfo(path).fileName());
    showMessage();
}

void MessageWindow::showMessage()
{
    QStringList notes;
    if (!model_->fileError().isEmpty())
        notes.append(u"ファイル「"_s + path_ + u"」を読めませんでした："_s + model_->fileError());
    notes += model_->notes();
    Notes->setPlainText(notes.isEmpty() ? QString()
                                        : u"このメールには、次の問題があります。\n・"_s +
                                              notes.join(u"\n・"_s));
    Notes->setVisible(!notes.isEmpty());
    Status->clear();

    showRaw();
    HeaderView->setPlainText(renderHeaders(model_->headers()));

    PartTree->clear();
    chosen_ = -1;
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < model_->parts().size(); ++i) {
        const int parent = model_->parts()[i].parent;
        items.append(addTreeItem(i, parent < 0 ? nullptr : items[parent]));
    }
    PartTree->expandAll();
    for (int column = 0; column < PartTree->columnCount(); ++column)
        PartTree->resizeColumnToContents(column);
    // The first text a reader would read; the whole message when there is none.
    int first = model_->parts().isEmpty() ? -1 : 0;
    for (int i = 0; i < model_->parts().size(); ++i) {
        if (model_->parts()[i].kind == Kind::Text) {
            first = i;
            break;
        }
    }
    if (first >= 0)
        PartTree->setCurrentItem(items[first]);
    else
        choosePart(-1);
}

QTreeWidgetItem* MessageWindow::addTreeItem(int index, QTreeWidgetItem* parent)
{
    const MessageModel::Part& part = model_->parts()[index];
    const QStringList columns{partLabel(part), clipped(part.type), clipped(charsetText(part)),
                              clipped(encodingText(part)), sizeText(part)};
    auto* item =
        parent ? new QTreeWidgetItem(parent, columns) : new QTreeWidgetItem(PartTree, columns);
    item->setData(0, Qt::UserRole, index);
    item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    if (!part.notes.isEmpty())
        item->setToolTip(0, part.notes.join(u'\n'));
    return item;
}

void MessageWindow::showRaw()
{
    const RawText raw =
        renderRaw(model_ ? model_->octets() : QByteArrayView(), ShowLineEnds->isChecked());
    RawView->setPlainText(raw.text);
    QString summary = number(raw.lines) + u"行・"_s + number(model_ ? model_->octets().size() : 0) +
                      u"オクテット。"_s;
    if (raw.longLineCount > 0) {
        QStringList lines;
        for (qsizetype line : raw.longLines)
            lines.append(QString::number(line));
        summary += u"998オクテットを超える行（RFC 5322 の上限）が"_s + number(raw.longLineCount) +
                   u"行あります（「!」の印："_s + lines.join(u", "_s) +
                   (raw.longLineCount > raw.longLines.size() ? u", …"_s : QString()) +
                   u"行目）。"_s;
    }
    if (raw.cut)
        summary += u"大きいため、最初の"_s + number(raw.shownLines) + u"行だけ表示しています。"_s;
    if (ShowLineEnds->isChecked())
        summary += u"↵ は CR LF、↓ は LF だけの改行です。"_s;
    RawSummary->setText(summary);
}

void MessageWindow::choosePart(int index)
{
    chosen_ = index;
    Status->clear();
    PartImage->clear();
    if (index < 0 || index >= model_->parts().size()) {
        PartSummary->setText(u"パートがありません。"_s);
        PartInfo->clear();
        PartView->setCurrentWidget(PartInfo);
        SavePart->setEnabled(false);
        return;
    }
    const MessageModel::Part& part = model_->parts()[index];
    const MessageModel::Content content = model_->content(index);
    const bool container = part.kind == Kind::Multipart || part.kind == Kind::Message;

    QString summary = u"パート "_s + partLabel(part) + u'：' + clipped(part.type);
    if (!container) {
        summary += u"\n転送エンコーディング "_s + clipped(encodingText(part)) + u" で"_s +
                   octets(part.size) + u"、復号すると"_s + octets(content.decodedSize) +
                   u"です。"_s;
        if (!charsetText(part).isEmpty())
            summary += u"文字コードは "_s + clipped(charsetText(part)) + u" です。"_s;
    }
    const QList<HeaderField>& fields = part.headers;
    for (qsizetype i = 0; i < qMin<qsizetype>(fields.size(), shownPartFields); ++i)
        summary += u'\n' + clipped(fields[i].asSent);
    for (const QString& note : part.notes + content.notes)
        summary += u"\n※"_s + note;
    PartSummary->setText(summary);

    if (part.kind == Kind::Image && !content.image.isEmpty()) {
        const QImage image = QImage::fromData(content.image);
        if (!image.isNull()) {
            PartImage->setPixmap(QPixmap::fromImage(image));
            PartImage->setAccessibleName(u"画像："_s + partLabel(part) + u"（"_s +
                                         QString::number(image.width()) + u"×"_s +
                                         QString::number(image.height()) + u"ピクセル）"_s);
            PartView->setCurrentWidget(PartImageArea);
        } else {
            PartInfo->setText(u"この画像（"_s + part.type +
                              u"）は読めませんでした。形式が知らないものか、壊れています。\n"
                              u"「保存...」でファイルに保存できます。"_s);
            PartView->setCurrentWidget(PartInfo);
        }
    } else if (part.kind == Kind::Text || container) {
        PartText->setPlainText(content.text);
        PartView->setCurrentWidget(PartText);
    } else {
        PartInfo->setText(u"この種類（"_s + part.type +
                          u"）の中身は、この画面では表示できません。\n復号すると"_s +
                          octets(content.decodedSize) +
                          u"です。「保存...」でファイルに保存できます。"_s);
        PartView->setCurrentWidget(PartInfo);
    }
    SavePart->setEnabled(!container);
}

void MessageWindow::SavePartClick()
{
    if (!model_ || chosen_ < 0 || chosen_ >= model_->parts().size())
        return;
    const MessageModel::Part& part = model_->parts()[chosen_];
    const QString path = askSavePath(QDir::home().filePath(safeFileName(part)));
    if (path.isEmpty())
        return;
    // The old file stays as it was unless the whole part was written.
    ReplacingFileSink sink(path);
    if (!model_->save(chosen_, sink) || !sink.commit()) {
        boxes_.show(MessageBoxes::Icon::Error, u"パートをファイル「"_s + path +
                                                   u"」に保存できませんでした。\n"_s +
                                                   sink.error());
        return;
    }
    Status->setText(u"パート "_s + partLabel(part) + u" を「"_s + path + u"」に保存しました。"_s);
}

MessageWindow* openMessageWindow(const QString& path, MessageBoxes& boxes, QWidget* parent)
{
    const QString wanted = QFileInfo(path).absoluteFilePath();
    MessageWindow* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* open = qobject_cast<MessageWindow*>(widget);
        // A closed window is on its way out: it is not shown again.
        if (open && open->isVisible() && QFileInfo(open->path()).absoluteFilePath() == wanted)
            window = open;
    }
    if (!window) {
        window = new MessageWindow(boxes, parent);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->load(path);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

MessageWindow* chooseAndOpenMessage(MessageBoxes& boxes, QWidget* parent, const QString& folder)
{
    const QString path = QFileDialog::getOpenFileName(
        parent, u"受信したメールを開く"_s, folder, u"メール (*.eml *.txt);;すべてのファイル (*)"_s);
    return path.isEmpty() ? nullptr : openMessageWindow(path, boxes, parent);
}

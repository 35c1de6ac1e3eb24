#pragma once

#include "common/MessageViewer.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class MessageBoxes;
class MessageModel;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The message window: a stored message in three tabs. 原文 shows its octets line by line,
// ヘッダ its header fields as sent and decoded, 構造 its MIME tree, where a chosen part is
// decoded: text in its charset, a picture, or its size and 保存... for anything else. The
// window holds controls only; MessageModel reads the message.
class MessageWindow : public QWidget {
    Q_OBJECT

public:
    explicit MessageWindow(MessageBoxes& boxes, QWidget* parent = nullptr);
    ~MessageWindow() override;

    // Reads the file afresh and shows it; the tab and the line-end switch stay as they were.
    void load(const QString& path);
    const QString& path() const { return path_; }

    // Shows the part at this index of MessageModel::parts() in the 構造 tab.
    void choosePart(int index);
    int chosenPart() const { return chosen_; }
    void SavePartClick();

    // Asked for the file a part is saved to, with a suggested path; empty when the user
    // gives none. A file dialog, unless a test puts something else here.
    std::function<QString(const QString& suggested)> askSavePath;

    QPlainTextEdit* Notes = nullptr; // what was wrong with the message; hidden when nothing
    QTabWidget* Tabs = nullptr;
    QWidget* RawPage = nullptr;
    QCheckBox* ShowLineEnds = nullptr;
    QLabel* RawSummary = nullptr;
    QPlainTextEdit* RawView = nullptr;
    QWidget* HeaderPage = nullptr;
    QLabel* HeaderLegend = nullptr;
    QPlainTextEdit* HeaderView = nullptr;
    QWidget* StructurePage = nullptr;
    QTreeWidget* PartTree = nullptr;
    QLabel* PartSummary = nullptr;
    QStackedWidget* PartView = nullptr;
    QPlainTextEdit* PartText = nullptr;
    QScrollArea* PartImageArea = nullptr;
    QLabel* PartImage = nullptr;
    QLabel* PartInfo = nullptr;
    QPushButton* SavePart = nullptr;
    QLabel* Status = nullptr;
    QPushButton* CloseButton = nullptr;

private:
    void createControls();
    void showRaw();
    void showMessage();
    QTreeWidgetItem* addTreeItem(int index, QTreeWidgetItem* parent);

    MessageBoxes& boxes_;
    std::unique_ptr<MessageModel> model_;
    QString path_;
    int chosen_ = -1;
};

// The entry point of the ファイル menu and of the session: the window for the file at path.
// A window already showing that path reads it again and comes to the front (a new RETR has
// written tmp.txt anew); any other path gets a window of its own, deleted when closed.
MessageWindow* openMessageWindow(const QString& path, MessageBoxes& boxes,
                                 QWidget* parent = nullptr);

// ファイル › 受信したメールを開く...: asks for a saved .eml or .txt file, starting in folder,
// and opens it as openMessageWindow does. Null when the user chose none.
MessageWindow* chooseAndOpenMessage(MessageBoxes& boxes, QWidget* parent, const QString& folder);

// The MessageViewer the session is given: openMessageWindow with the main window as parent.
class WindowMessageViewer : public MessageViewer {
public:
    WindowMessageViewer(MessageBoxes& boxes, QWidget* parent) : boxes_(boxes), parent_(parent) {}
    void show(const QString& path) override { openMessageWindow(path, boxes_, parent_); }

private:
    MessageBoxes& boxes_;
    QWidget* parent_;
};

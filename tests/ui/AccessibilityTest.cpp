// What a screen reader gets from the window, through Qt's accessibility interfaces in process:
// the transcript as a text (its role, text, lines, selection, geometry and change events),
// and a role, a name and a value for every control of both windows.
#include "accounts/Application.h"
#include "accounts/AsteriskPasswordStyle.h"
#include "accounts/FormAcount.h"
#include "accounts/PasswordProtection.h"
#include "common/EventGate.h"
#include "support/CommentTexts.h"
#include "support/FakeWindow.h"
#include "ui/FormMain.h"
#include "ui/QtMessageBoxes.h"
#include "ui/Transcript.h"
#include "ui/TranscriptView.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The events a screen reader would have heard, as plain values.
struct Heard {
    QAccessible::Event type = QAccessible::InvalidEvent;
    int offset = -1; // where text went in or out; the caret for a caret move
    QString text;    // what went in or out
    int end = -1;    // the end of a selection
};

QObject* listenedTo = nullptr;
QList<Heard> heard;

void recordEvent(QAccessibleEvent* event)
{
    if (event->object() != listenedTo)
        return;
    Heard h;
    h.type = event->type();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* insert = static_cast<QAccessibleTextInsertEvent*>(event);
        h.offset = insert->changePosition();
        h.text = insert->textInserted();
        break;
    }
    case QAccessible::TextRemoved: {
        const auto* remove = static_cast<QAccessibleTextRemoveEvent*>(event);
        h.offset = remove->changePosition();
        h.text = remove->textRemoved();
        break;
    }
    case QAccessible::TextSelectionChanged: {
        const auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
        h.offset = selection->selectionStart();
        h.end = selection->selectionEnd();
        break;
    }
    case QAccessible::TextCaretMoved:
        h.offset = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        break;
    default:
        return;
    }
    heard.append(h);
}

QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QAccessibleTextInterface* textOf(QObject* object)
{
    QAccessibleInterface* iface = accessible(object);
    return iface ? iface->textInterface() : nullptr;
}

// The main window with an in-process socket; boxes filled for alice at pop.example.
using Window = FakeWindow;

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void transcriptIsAReadOnlyMultiLineText();
    void transcriptReadsTheDialogueAndItsClearing();
    void textAtOffset_data();
    void textAtOffset();
    void selectionThroughTheInterfaceIsTheViewsSelection();
    void changesSendEventsThatRebuildTheText();
    void charactersHaveRectanglesWhereShown();

    void everyControlOfTheMainWindowReads();
    void everyControlOfTheAccountEditorReads();
    void messageBoxesReadTheirText();
    void pressingAButtonClicksItOnTheNextTurn();
};

void AccessibilityTest::initTestCase()
{
    // What a screen reader does by asking: accessibility turns on, and events flow.
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    QVERIFY(QAccessible::isActive());
    QAccessible::installUpdateHandler(recordEvent);
}

void AccessibilityTest::init()
{
    heard.clear();
    listenedTo = nullptr;
}

void AccessibilityTest::transcriptIsAReadOnlyMultiLineText()
{
    Window w;
    QAccessibleInterface* iface = accessible(w.form->TextMain);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QCOMPARE(iface->text(QAccessible::Name), u"通信の記録"_s);
    const QAccessible::State state = iface->state();
    QVERIFY(state.readOnly);
    QVERIFY(state.multiLine);
    QVERIFY(!state.editable);
    QVERIFY(state.focusable);
    QVERIFY(iface->textInterface());
    QCOMPARE(iface->childCount(), 0);
    // Reached from the window like every other control.
    QVERIFY(iface->parent()->indexOfChild(iface) >= 0);
    QAccessibleInterface* up = iface;
    while (up && up->object() != w.form.get())
        up = up->parent();
    QVERIFY(up);
}

void AccessibilityTest::transcriptReadsTheDialogueAndItsClearing()
{
    Window w;
    FormMain& f = *w.form;
    listenedTo = f.TextMain;
    f.ComConnect->click();
    w.socket.connected("+OK ready\r\n");
    f.ComUser->click();
    w.socket.server("+OK\r\n");
    f.ComPass->click();
    w.socket.server("+OK logged in\r\n");

    QAccessibleTextInterface* text = textOf(f.TextMain);
    QVERIFY(text);
    const QString whole = text->text(0, -1);
    QCOMPARE(whole, f.TextMain->toPlainText());
    QCOMPARE(text->characterCount(), whole.size());
    const QString dialogue = u"\n+OK ready\n"_s + expected::greeting + u"USER alice\n+OK\n"_s +
                             expected::userAccepted + u"PASS *******\n"_s;
    QVERIFY2(whole.contains(QString(dialogue).replace(u"\r\n"_s, u"\n"_s)), qPrintable(whole));
    QVERIFY2(whole.contains(u"\n+OK logged in\n"_s), qPrintable(whole));
    QVERIFY(!whole.contains(u'\r'));
    // Each reply was announced as it came.
    QVERIFY(std::any_of(heard.begin(), heard.end(), [](const Heard& h) {
        return h.type == QAccessible::TextInserted && h.text.startsWith(u"+OK logged in\n"_s);
    }));

    heard.clear();
    f.ComCliar->click();
    QCOMPARE(text->text(0, -1), QString());
    QCOMPARE(text->characterCount(), 0);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard[0].type, QAccessible::TextRemoved);
    QCOMPARE(heard[0].offset, 0);
    QCOMPARE(heard[0].text, whole);
}

void AccessibilityTest::textAtOffset_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("which"); // at, before or after
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    // As shown: "+OK 2 messages\n1 120\n2 340\n.\n", the line ends at 14, 20, 26 and 28.
    const QStringList listing{u"+OK 2 messages\r\n1 120\r2 340\n.\r\n"_s};
    const int line = QAccessible::LineBoundary;
    QTest::newRow("first line") << listing << u"at"_s << line << 0 << u"+OK 2 messages\n"_s << 0
                                << 15;
    QTest::newRow("a line at its line end")
        << listing << u"at"_s << line << 14 << u"+OK 2 messages\n"_s << 0 << 15;
    QTest::newRow("after CR LF") << listing << u"at"_s << line << 15 << u"1 120\n"_s << 15 << 21;
    QTest::newRow("after a lone CR")
        << listing << u"at"_s << line << 21 << u"2 340\n"_s << 21 << 27;
    QTest::newRow("last line") << listing << u"at"_s << line << 27 << u".\n"_s << 27 << 29;
    QTest::newRow("the empty end") << listing << u"at"_s << line << 29 << u""_s << 29 << 29;
    QTest::newRow("line before") << listing << u"before"_s << line << 17 << u"+OK 2 messages\n"_s
                                 << 0 << 15;
    QTest::newRow("line after") << listing << u"after"_s << line << 3 << u"1 120\n"_s << 15 << 21;
    QTest::newRow("no line before the first")
        << listing << u"before"_s << line << 3 << u""_s << -1 << -1;
    QTest::newRow("character") << listing << u"at"_s << int(QAccessible::CharBoundary) << 4
                               << u"2"_s << 4 << 5;
    QTest::newRow("a line end is one character")
        << listing << u"at"_s << int(QAccessible::CharBoundary) << 14 << u"\n"_s << 14 << 15;
    QTest::newRow("character after")
        << listing << u"after"_s << int(QAccessible::CharBoundary) << 14 << u"1"_s << 15 << 16;
    QTest::newRow("word") << listing << u"at"_s << int(QAccessible::WordBoundary) << 8
                          << u"messages"_s << 6 << 14;
    QTest::newRow("word on the next line")
        << listing << u"at"_s << int(QAccessible::WordBoundary) << 17 << u"120"_s << 17 << 20;
    QTest::newRow("whole text") << listing << u"at"_s << int(QAccessible::NoBoundary) << 5
                                << u"+OK 2 messages\n1 120\n2 340\n.\n"_s << 0 << 29;

    // The LF of a CR LF cut between two appends adds no character.
    QTest::newRow("CR LF cut between appends") << QStringList{u"USER a\r"_s, u"\n+OK\r\n"_s}
                                               << u"at"_s << line << 7 << u"+OK\n"_s << 7 << 11;
    QTest::newRow("a pair of surrogates is one character")
        << QStringList{u"a\U0001F600b"_s} << u"at"_s << int(QAccessible::CharBoundary) << 1
        << u"\U0001F600"_s << 1 << 3;

    // A long line is shown in parts of 500: each is a line, together one paragraph.
    const QStringList longLine{QString(1200, u'x') + u"\r\nend"_s};
    QTest::newRow("part of a long line")
        << longLine << u"at"_s << line << 700 << QString(500, u'x') << 500 << 1000;
    QTest::newRow("a long line is one paragraph")
        << longLine << u"at"_s << int(QAccessible::ParagraphBoundary) << 700
        << QString(1200, u'x') + u"\n"_s << 0 << 1201;
    QTest::newRow("paragraph after it")
        << longLine << u"after"_s << int(QAccessible::ParagraphBoundary) << 3 << u"end"_s << 1201
        << 1204;
}

void AccessibilityTest::textAtOffset()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, which);
    QFETCH(int, boundary);
    QFETCH(int, offset);
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    TranscriptView view;
    for (const QString& piece : pieces)
        view.append(piece);
    QAccessibleTextInterface* iface = textOf(&view);
    QVERIFY(iface);
    int gotStart = -2;
    int gotEnd = -2;
    const auto type = QAccessible::TextBoundaryType(boundary);
    const QString got = which == u"at"_s ? iface->textAtOffset(offset, type, &gotStart, &gotEnd)
                        : which == u"before"_s
                            ? iface->textBeforeOffset(offset, type, &gotStart, &gotEnd)
                            : iface->textAfterOffset(offset, type, &gotStart, &gotEnd);
    QCOMPARE(got, text);
    QCOMPARE(gotStart, start);
    QCOMPARE(gotEnd, end);
    if (start >= 0)
        QCOMPARE(iface->text(start, end), text);
}

void AccessibilityTest::selectionThroughTheInterfaceIsTheViewsSelection()
{
    TranscriptView view;
    view.append(u"+OK 2 messages\r\n1 120\r\n2 340\r\n.\r\n"_s);
    QAccessibleTextInterface* iface = textOf(&view);
    QVERIFY(iface);
    QCOMPARE(iface->selectionCount(), 0);

    // Offsets count each CR LF once; the view's positions count both.
    iface->setSelection(0, 15, 20);
    QCOMPARE(view.selectedText(), u"1 120"_s);
    QCOMPARE(view.anchorPosition(), 16);
    QCOMPARE(view.caretPosition(), 21);
    QCOMPARE(iface->selectionCount(), 1);
    int start = -1;
    int end = -1;
    iface->selection(0, &start, &end);
    QCOMPARE(start, 15);
    QCOMPARE(end, 20);
    QCOMPARE(iface->cursorPosition(), 20);

    // A selection made backwards, and one made in the view, read the same way.
    iface->addSelection(26, 21);
    QCOMPARE(view.selectedText(), u"2 340"_s);
    QCOMPARE(iface->cursorPosition(), 21);
    view.selectAll();
    iface->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, iface->characterCount());

    iface->removeSelection(0);
    QVERIFY(!view.hasSelection());
    QCOMPARE(iface->selectionCount(), 0);
    iface->setCursorPosition(17);
    QCOMPARE(view.caretPosition(), 18);
    QVERIFY(!view.hasSelection());
}

// Applying every insert and removal a screen reader heard to the text it first read gives
// the text as it now is: through appends, CR LF pairs cut between them, dropped old lines and
// a clear.
void AccessibilityTest::changesSendEventsThatRebuildTheText()
{
    TranscriptView view;
    view.setScrollbackLimit(8 * 1024);
    listenedTo = &view;
    QAccessibleTextInterface* iface = textOf(&view);
    QVERIFY(iface);
    QString mirror = iface->text(0, -1);
    const auto replay = [&] {
        for (const Heard& h : std::exchange(heard, {})) {
            if (h.type == QAccessible::TextInserted)
                mirror.insert(h.offset, h.text);
            else if (h.type == QAccessible::TextRemoved &&
                     mirror.mid(h.offset, h.text.size()) == h.text) // it names what goes
                mirror.remove(h.offset, h.text.size());
            else if (h.type == QAccessible::TextRemoved)
                mirror = u"(a removal that names other text)"_s;
        }
        return mirror;
    };

    view.append(u"+OK ready\r\n"_s);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard[0].offset, 0);
    QCOMPARE(heard[0].text, u"+OK ready\n"_s);
    QCOMPARE(replay(), iface->text(0, -1));
    view.append(u"USER alice\r"_s);
    view.append(u"\n+OK\r\n"_s);
    QCOMPARE(heard.last().offset, 21);
    QCOMPARE(heard.last().text, u"+OK\n"_s);
    QCOMPARE(replay(), iface->text(0, -1));

    for (int i = 0; i < 2000; ++i)
        view.append(i % 3 ? u"%1 %2\r\n"_s.arg(i).arg(i * 7) : u"+OK %1\r"_s.arg(i));
    QVERIFY(view.droppedLines() > 0);
    QCOMPARE(replay(), iface->text(0, -1));

    view.clear();
    QCOMPARE(replay(), QString());
    view.setText(u"★POP3サーバ(pop.example)と110ポートで接続しました\r\n"_s);
    QCOMPARE(replay(), iface->text(0, -1));

    // The caret and the selection are announced where they go, in offsets of the text.
    view.setSelection(2, 5);
    QCOMPARE(heard.size(), 2);
    QCOMPARE(heard[0].type, QAccessible::TextSelectionChanged);
    QCOMPARE(heard[0].offset, 2);
    QCOMPARE(heard[0].end, 5);
    QCOMPARE(heard[1].type, QAccessible::TextCaretMoved);
    QCOMPARE(heard[1].offset, 5);
    heard.clear();
    view.moveCaretToEnd();
    QCOMPARE(heard.last().type, QAccessible::TextCaretMoved);
    QCOMPARE(heard.last().offset, iface->characterCount());
}

void AccessibilityTest::charactersHaveRectanglesWhereShown()
{
    QWidget parent;
    parent.resize(300, 200);
    Transcript transcript(&parent);
    TranscriptView* view = transcript.widget();
    view->setGeometry(0, 0, 300, 200);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    transcript.clear();
    for (int i = 0; i < 100; ++i)
        transcript.append(u"+OK %1\r\n"_s.arg(i));
    QAccessibleTextInterface* iface = textOf(view);
    QVERIFY(iface);

    const QRect pane(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    const QRect first = iface->characterRect(0);
    QVERIFY(!first.isEmpty());
    QVERIFY(pane.contains(first));
    const QRect next = iface->characterRect(1);
    QCOMPARE(next.top(), first.top());
    QVERIFY(next.left() > first.left());
    QCOMPARE(iface->offsetAtPoint(next.center()), 1);
    const QRect secondLine = iface->characterRect(7); // "+OK 1"
    QVERIFY(secondLine.top() > first.top());
    QCOMPARE(iface->offsetAtPoint(secondLine.topLeft() + QPoint(1, 1)), 7);
    QCOMPARE(iface->offsetAtPoint(pane.topLeft() - QPoint(10, 10)), -1);

    // Off the screen: no rectangle, until scrolled to.
    int start = -1;
    int end = -1;
    iface->textAtOffset(0, QAccessible::NoBoundary, &start, &end);
    const int far = end - 3;
    QVERIFY(iface->characterRect(far).isEmpty());
    iface->scrollToSubstring(far, far + 1);
    QVERIFY(view->verticalScrollBar()->value() > 0);
    const QRect shown = iface->characterRect(far);
    QVERIFY(!shown.isEmpty());
    QVERIFY(pane.contains(shown));
    QVERIFY(iface->characterRect(0).isEmpty());
    iface->scrollToSubstring(0, 1);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
}

namespace {

// What a screen reader reaches from an object: each control has a role, and a name, a label
// or a description that says what it is (what a list box holds is named by the list box).
// No control: a separator, a size grip, and a bare box that only holds controls and takes
// no focus, which screen readers pass over.
void collectFaults(QAccessibleInterface* iface, QStringList* faults, int* seen)
{
    ++*seen;
    const QAccessible::Role role = iface->role();
    const QString what =
        u"%1 \"%2\" (%3)"_s.arg(iface->object() ? iface->object()->objectName() : QString(),
                                iface->text(QAccessible::Name), QString::number(int(role), 16));
    const bool holder =
        role == QAccessible::Client && iface->childCount() > 0 && !iface->state().focusable;
    const bool control = role != QAccessible::Separator && role != QAccessible::Grip && !holder;
    if (control && (role == QAccessible::Client || role == QAccessible::NoRole))
        faults->append(what + u": no role"_s);
    const bool inListBox = iface->parent() && iface->parent()->role() == QAccessible::ComboBox;
    if (control && !inListBox && iface->text(QAccessible::Name).trimmed().isEmpty() &&
        iface->relations(QAccessible::Label).isEmpty() &&
        iface->text(QAccessible::Description).isEmpty())
        faults->append(what + u": nothing says what it is"_s);
    for (int i = 0; i < iface->childCount(); ++i) {
        if (QAccessibleInterface* child = iface->child(i))
            collectFaults(child, faults, seen);
    }
}

// Every object of a window reads, and its boxes give their text.
void checkWindowReads(QWidget* window, int atLeast)
{
    for (QLineEdit* box : window->findChildren<QLineEdit*>()) {
        if (qobject_cast<QComboBox*>(box->parentWidget())) // the part that edits an entry
            continue;
        box->setText(u"abc"_s);
        const QString value = accessible(box)->text(QAccessible::Value);
        const char* name = qPrintable(box->objectName());
        if (box->echoMode() == QLineEdit::Normal)
            QVERIFY2(value == u"abc"_s, name);
        else // a masked box says how many characters, never which
            QVERIFY2(value.size() == 3 && !value.contains(u'a'), name);
    }
    QVERIFY(!window->findChildren<QLineEdit*>().isEmpty());
    QStringList faults;
    int seen = 0;
    collectFaults(accessible(window), &faults, &seen);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QVERIFY(seen >= atLeast);
}

} // namespace

void AccessibilityTest::everyControlOfTheMainWindowReads()
{
    Window w;
    FormMain& f = *w.form;
    QCOMPARE(accessible(&f)->role(), QAccessible::Window);
    QCOMPARE(accessible(&f)->text(QAccessible::Name), u"Quillon ～Orvanta～"_s);
    checkWindowReads(&f, 40);
    QCOMPARE(accessible(f.ComHatena)->text(QAccessible::Name), passwordShowHideName());
    // Over AT-SPI a list box's name is its chosen entry; this says what the list is.
    QCOMPARE(accessible(f.ComboML)->text(QAccessible::Description), u"メール一覧"_s);
    QCOMPARE(accessible(f.ComboAcount)->relations(QAccessible::Label).value(0).first->object(),
             static_cast<QObject*>(f.Label4));

    // The message list reads its chosen entry, and every entry.
    f.sessionView().addMessageEntries({u"1 120"_s, u"2 4096"_s});
    f.sessionView().selectFirstMessage();
    QAccessibleInterface* list = accessible(f.ComboML);
    QCOMPARE(list->role(), QAccessible::ComboBox);
    QCOMPARE(list->text(QAccessible::Value), u"1 120"_s);
    QAccessibleInterface* entries = list->child(0);
    QVERIFY(entries);
    QStringList read;
    for (int i = 0; i < entries->childCount(); ++i)
        read.append(entries->child(i)->text(QAccessible::Name));
    QCOMPARE(read, (QStringList{u"1 120"_s, u"2 4096"_s}));

    // A check box and an option read as ticked or not.
    QVERIFY(accessible(f.CheckHelp)->state().checked);
    QVERIFY(!accessible(f.CheckAuto)->state().checked);
    QVERIFY(accessible(f.OptTxt)->state().checked);
}

void AccessibilityTest::everyControlOfTheAccountEditorReads()
{
    Window w;
    const PasswordProtector protector(w.dir.filePath(u"key"_s));
    FormAcount editor(w.app, protector, w.boxes, w.form->TextPassword);
    QCOMPARE(accessible(&editor)->role(), QAccessible::Dialog);
    QCOMPARE(accessible(&editor)->text(QAccessible::Name), u"アカウント登録フォーム"_s);
    checkWindowReads(&editor, 48);
    QCOMPARE(accessible(editor.Command1)->text(QAccessible::Name), passwordShowHideName());
    QCOMPARE(accessible(editor.TextUs[2])->text(QAccessible::Name), u"3 ユーザ名"_s);
}

// A box reads as an alert named by the program, its text a label in it, so that a screen
// reader reads it out as the box opens.
void AccessibilityTest::messageBoxesReadTheirText()
{
    QtMessageBoxes boxes;
    QAccessible::Role role = QAccessible::NoRole;
    QStringList read;
    QTimer::singleShot(0, this, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        QAccessibleInterface* iface = accessible(box);
        role = iface->role();
        read.append(iface->text(QAccessible::Name));
        for (int i = 0; i < iface->childCount(); ++i) {
            if (iface->child(i)->role() == QAccessible::StaticText)
                read.append(iface->child(i)->text(QAccessible::Name));
        }
        box->close();
    });
    boxes.show(MessageBoxes::Icon::Warning, u"INIファイル書き込みエラー"_s);
    QCOMPARE(role, QAccessible::AlertMessage);
    QVERIFY(read.contains(u"Quillon"_s));
    QVERIFY2(read.contains(u"INIファイル書き込みエラー"_s), qPrintable(read.join(u'|')));
}

// A screen reader's press clicks the button on the next turn of the event loop: not inside
// its call, which a box the click opened would hold open, and not after Qt's tenth of a
// second of animation either.
void AccessibilityTest::pressingAButtonClicksItOnTheNextTurn()
{
    Window w;
    FormMain& f = *w.form;
    QAccessibleInterface* button = accessible(f.ComCliar);
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), u"画面をクリア"_s);
    QAccessibleActionInterface* actions = button->actionInterface();
    QVERIFY(actions);
    const QString press = QAccessibleActionInterface::pressAction();
    QCOMPARE(actions->actionNames().value(0), press);
    QVERIFY(f.TextMain->textLength() > 0);
    actions->doAction(press);
    QVERIFY(f.TextMain->textLength() > 0);
    QCoreApplication::processEvents();
    QCOMPARE(f.TextMain->textLength(), 0);
    // A button that cannot be used offers no press.
    QVERIFY(!f.ComRetr->isEnabled());
    QVERIFY(!accessible(f.ComRetr)->actionInterface()->actionNames().contains(press));
}

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"

// The 任意のコマンド box on its own, with a recording session in place of the real one: it
// sends exactly what is typed, keeps what was sent for up and down, and works by keyboard.
#include "ui/TypedCommandDialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The box with a session that takes everything, or refuses while `refuse` is set.
struct Box {
    Box()
        : dialog([this](const QString& text) {
              sent.append(text);
              return !refuse;
          })
    {
    }

    void showActive()
    {
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.CommandText->setFocus();
    }
    // Types the text and presses Enter, as the user does.
    void enter(const QString& text)
    {
        dialog.CommandText->clear();
        QTest::keyClicks(dialog.CommandText, text);
        QTest::keyClick(dialog.CommandText, Qt::Key_Return);
    }
    void key(Qt::Key k) { QTest::keyClick(dialog.CommandText, k); }
    QString shown() const { return dialog.CommandText->text(); }

    QStringList sent;
    bool refuse = false;
    TypedCommandDialog dialog;
};

} // namespace

class TypedCommandDialogTest : public QObject {
    Q_OBJECT
private slots:
    void sendsWhatIsTyped_data();
    void sendsWhatIsTyped();
    void refusedTextStaysToBeCorrected();
    void upAndDownWalkTheHistory();
    void aLineSentTwiceIsKeptOnce();
    void keyboardAlone();
    void namesForScreenReaders();
};

void TypedCommandDialogTest::sendsWhatIsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("a command") << u"UIDL"_s;
    QTest::newRow("lower case, as typed") << u"top 1 0"_s;
    QTest::newRow("mistyped") << u"STATT"_s;
    QTest::newRow("blanks around it") << u"  NOOP "_s;
    QTest::newRow("Japanese") << u"USER 太郎"_s;
    // The box refuses nothing: the session says what cannot go out.
    QTest::newRow("empty") << QString();
    QTest::newRow("a line break") << u"NOOP\nDELE 1"_s;
    QTest::newRow("NUL") << (u"NOOP"_s + QChar(0));
}

void TypedCommandDialogTest::sendsWhatIsTyped()
{
    QFETCH(QString, typed);
    Box b;
    b.showActive();
    b.dialog.CommandText->setText(typed); // setText: keys cannot type every character
    QTest::keyClick(b.dialog.CommandText, Qt::Key_Return);
    QCOMPARE(b.sent, QStringList{typed});
    QCOMPARE(b.shown(), QString()); // ready for the next command
    QVERIFY(b.dialog.isVisible());  // stays open for it
    QTest::mouseClick(b.dialog.SendButton, Qt::LeftButton);
    QCOMPARE(b.sent, (QStringList{typed, QString()}));
}

void TypedCommandDialogTest::refusedTextStaysToBeCorrected()
{
    Box b;
    b.showActive();
    b.refuse = true;
    b.enter(u"LIST 1"_s);
    QCOMPARE(b.sent, QStringList{u"LIST 1"_s});
    QCOMPARE(b.shown(), u"LIST 1"_s);
    QVERIFY(b.dialog.history().isEmpty());
    b.refuse = false;
    QTest::keyClick(b.dialog.CommandText, Qt::Key_Return);
    QCOMPARE(b.sent, (QStringList{u"LIST 1"_s, u"LIST 1"_s}));
    QCOMPARE(b.dialog.history(), QStringList{u"LIST 1"_s});
}

void TypedCommandDialogTest::upAndDownWalkTheHistory()
{
    Box b;
    b.showActive();
    b.key(Qt::Key_Up); // nothing sent yet: nothing to walk
    QCOMPARE(b.shown(), QString());
    for (const QString& command : {u"STAT"_s, u"LIST"_s, u"UIDL 2"_s})
        b.enter(command);
    QTest::keyClicks(b.dialog.CommandText, u"RE"_s); // a line being typed
    const QList<std::pair<Qt::Key, QString>> walk{
        {Qt::Key_Up, u"UIDL 2"_s}, {Qt::Key_Up, u"LIST"_s},
        {Qt::Key_Up, u"STAT"_s},   {Qt::Key_Up, u"STAT"_s}, // the oldest stays
        {Qt::Key_Down, u"LIST"_s}, {Qt::Key_Down, u"UIDL 2"_s},
        {Qt::Key_Down, u"RE"_s}, // back to the line being typed
        {Qt::Key_Down, u"RE"_s},
    };
    for (const auto& [key, expected] : walk) {
        b.key(key);
        QCOMPARE(b.shown(), expected);
    }
    // A line from the history is sent as any other, and walking starts again from the end.
    b.key(Qt::Key_Up);
    b.key(Qt::Key_Up);
    QTest::keyClick(b.dialog.CommandText, Qt::Key_Return);
    QCOMPARE(b.sent.last(), u"LIST"_s);
    QCOMPARE(b.dialog.history(), (QStringList{u"STAT"_s, u"LIST"_s, u"UIDL 2"_s, u"LIST"_s}));
    b.key(Qt::Key_Up);
    QCOMPARE(b.shown(), u"LIST"_s);
    b.key(Qt::Key_Up);
    QCOMPARE(b.shown(), u"UIDL 2"_s);
    // Closed and opened again, the box still has it.
    b.dialog.reject();
    b.showActive();
    QCOMPARE(b.dialog.history().size(), 4);
}

void TypedCommandDialogTest::aLineSentTwiceIsKeptOnce()
{
    Box b;
    b.showActive();
    b.enter(u"NOOP"_s);
    b.enter(u"NOOP"_s);
    b.enter(u"STAT"_s);
    b.enter(u"NOOP"_s);
    QCOMPARE(b.sent.size(), 4);
    QCOMPARE(b.dialog.history(), (QStringList{u"NOOP"_s, u"STAT"_s, u"NOOP"_s}));
}

void TypedCommandDialogTest::keyboardAlone()
{
    Box b;
    b.showActive();
    QCOMPARE(QApplication::focusWidget(), b.dialog.CommandText);
    // Tab goes round the box and its two buttons.
    QTest::keyClick(b.dialog.CommandText, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), b.dialog.SendButton);
    QTest::keyClick(b.dialog.SendButton, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), b.dialog.CloseButton);
    QTest::keyClick(b.dialog.CloseButton, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), b.dialog.CommandText);
    // The label's access key leads to the box; Alt+S sends.
    b.dialog.CloseButton->setFocus();
    QTest::keyClick(&b.dialog, Qt::Key_C, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), b.dialog.CommandText);
    QTest::keyClicks(b.dialog.CommandText, u"NOOP"_s);
    QTest::keyClick(b.dialog.CommandText, Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE(b.sent, QStringList{u"NOOP"_s}); // an access key presses the button visibly
    b.dialog.CommandText->setFocus();
    // Escape closes.
    QTest::keyClick(b.dialog.CommandText, Qt::Key_Escape);
    QVERIFY(!b.dialog.isVisible());
    QCOMPARE(b.sent.size(), 1);
}

void TypedCommandDialogTest::namesForScreenReaders()
{
    Box b;
    const TypedCommandDialog& d = b.dialog;
    QCOMPARE(d.windowTitle(), u"任意のコマンド"_s);
    QCOMPARE(d.accessibleName(), u"任意のコマンド"_s);
    QCOMPARE(d.CommandText->accessibleName(), u"送るコマンド"_s);
    QVERIFY(!d.CommandText->accessibleDescription().isEmpty());
    QCOMPARE(d.CommandLabel->buddy(), d.CommandText);
    QCOMPARE(d.SendButton->accessibleName(), u"送信"_s);
    QCOMPARE(d.CloseButton->accessibleName(), u"閉じる"_s);
    QVERIFY(d.SendButton->isDefault());
}

QTEST_MAIN(TypedCommandDialogTest)
#include "TypedCommandDialogTest.moc"

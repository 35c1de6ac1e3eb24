// Every window a learner sees speaks Japanese, Qt's own parts too (with the translations the
// program loads at start): the main window and its menus, the context menus of its boxes, the
// account editor, the message boxes, the certificate boxes, the file dialogs of 記録を保存 and
// 受信したメールを開く, the typed-command box, POP3の流れ and the message window. Each window's
// titles, labels, buttons, tool tips, tabs, column headers, menu items and list choices are
// read; a text without Japanese is a fault unless its Latin words are the protocol's terms.
#include "accounts/FormAcount.h"
#include "accounts/PasswordProtection.h"
#include "support/FakeWindow.h"
#include "ui/FlowDialog.h"
#include "ui/Localisation.h"
#include "ui/QtCertificateBoxes.h"
#include "ui/QtMessageBoxes.h"
#include "ui/QtTranscriptSaveDialog.h"
#include "ui/TranscriptView.h"
#include "ui/TypedCommandDialog.h"
#include "viewer/MessageWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The protocol's and the formats' own names, which a Japanese window shows as they are.
const QStringList Terms{
    u"POP"_s,
    u"USER"_s,
    u"PASS"_s,
    u"STAT"_s,
    u"LIST"_s,
    u"RETR"_s,
    u"UIDL"_s,
    u"TOP"_s,
    u"DELE"_s,
    u"RSET"_s,
    u"NOOP"_s,
    u"QUIT"_s,
    u"APOP"_s,
    u"CAPA"_s,
    u"STLS"_s,
    u"SSL"_s,
    u"TLS"_s,
    u"AUTO"_s,
    u"OK"_s,
    u"UTF"_s,
    u"BOM"_s,
    u"JIS"_s,
    u"cp"_s,
    u"txt"_s,
    u"eml"_s,
    u"RFC"_s,
    u"MIME"_s,
    u"CR"_s,
    u"LF"_s,
    u"SHA"_s,
    u"Quillon"_s,
    // SASL's mechanisms (RFC 5034)
    u"AUTH"_s,
    u"PLAIN"_s,
    u"LOGIN"_s,
    u"CRAM"_s,
    u"MD"_s,
    u"SCRAM"_s,
};

class Reader {
public:
    // What of the window (and of the menus it owns) is not Japanese, as "where: text".
    QStringList english(QWidget* window)
    {
        found_.clear();
        read(window, window->windowTitle());
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window) && !qobject_cast<QMenu*>(w))
                continue;
            read(w, w->toolTip());
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                read(w, b->text());
            if (auto* l = qobject_cast<QLabel*>(w))
                read(w, l->text());
            if (auto* g = qobject_cast<QGroupBox*>(w))
                read(w, g->title());
            if (auto* m = qobject_cast<QMenu*>(w))
                readMenu(m);
            if (auto* t = qobject_cast<QTabWidget*>(w)) {
                for (int i = 0; i < t->count(); ++i)
                    read(w, t->tabText(i));
            }
            if (auto* h = qobject_cast<QHeaderView*>(w); h && h->model()) {
                for (int i = 0; i < h->count(); ++i)
                    read(w, h->model()->headerData(i, h->orientation()).toString());
            }
            // The file dialog's "look in" box holds folder names, not the program's words.
            if (auto* c = qobject_cast<QComboBox*>(w);
                c && !c->isEditable() && c->objectName() != u"lookInCombo"_s) {
                for (int i = 0; i < c->count(); ++i)
                    read(w, c->itemText(i));
            }
        }
        if (auto* bar = window->findChild<QMenuBar*>()) {
            for (QAction* a : bar->actions()) {
                read(bar, a->text());
                if (a->menu())
                    readMenu(a->menu());
            }
        }
        return found_;
    }

    // What of a menu and its submenus is not Japanese.
    QStringList englishInMenu(QMenu* menu)
    {
        found_.clear();
        readMenu(menu);
        return found_;
    }

private:
    void readMenu(QMenu* menu)
    {
        for (QAction* a : menu->actions()) {
            read(menu, a->text());
            read(menu, a->toolTip() == QString(a->text()).remove(u'&') ? QString() : a->toolTip());
            if (a->menu() && a->menu() != menu)
                readMenu(a->menu());
        }
    }

    // A text with Japanese in it is the program's own, which may quote a server's English
    // (a reply, a host); one without is a fault when a word of it is not a term.
    void read(const QObject* where, const QString& text)
    {
        static const QRegularExpression japanese(
            u"[\\x{3000}-\\x{30ff}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"_s);
        static const QRegularExpression word(u"[A-Za-z]{2,}"_s);
        const QString plain = QString(text).remove(u'&');
        if (plain.contains(japanese))
            return;
        for (auto it = word.globalMatch(plain); it.hasNext();) {
            if (!Terms.contains(it.next().captured())) {
                found_.append(
                    u"%1 %2: %3"_s.arg(QString::fromLatin1(where->metaObject()->className()),
                                       where->objectName(), plain));
                return;
            }
        }
    }

    QStringList found_;
};

// Runs `open`, which shows a modal dialog and waits in it; reads the dialog, then closes it.
QStringList englishInModal(const std::function<void()>& open)
{
    QStringList found{u"(no dialog came)"_s};
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        found = Reader().english(dialog);
        dialog->reject();
    });
    poll.start();
    open();
    return found;
}

} // namespace

// Names every text found, not only how many.
#define NO_ENGLISH(found)                                                                          \
    do {                                                                                           \
        const QStringList english = (found);                                                       \
        QVERIFY2(english.isEmpty(), qPrintable(english.join(u'\n')));                              \
    } while (false)

class JapaneseTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void mainWindowAndItsMenus();
    void dialogs_data();
    void dialogs();
    void messageWindow();

private:
    QTemporaryDir config_; // where Qt's file dialogs keep what they remember, not the user's
};

void JapaneseTest::initTestCase()
{
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    registerFontSubstitutes();
    QVERIFY2(installQtJapanese(*QCoreApplication::instance()),
             "Qt's Japanese translations (qt6-translations-l10n) are not installed");
}

void JapaneseTest::mainWindowAndItsMenus()
{
    FakeWindow w;
    w.showActive();
    NO_ENGLISH(Reader().english(w.form.get()));
    // Qt's own context menu of a text box, and the transcript's.
    for (QMenu* menu : {w.form->TextUser->createStandardContextMenu(),
                        w.form->TextMain->createContextMenu(w.form.get())}) {
        NO_ENGLISH(Reader().englishInMenu(menu));
        delete menu;
    }
    w.form->ActionTypedCommand->trigger();
    QVERIFY(w.form->TypedCommand && w.form->TypedCommand->isVisible());
    NO_ENGLISH(Reader().english(w.form->TypedCommand));
    w.form->ActionFlow->trigger();
    QVERIFY(w.form->FlowPage && w.form->FlowPage->isVisible());
    NO_ENGLISH(Reader().english(w.form->FlowPage));
}

void JapaneseTest::dialogs_data()
{
    QTest::addColumn<std::function<void(QWidget*)>>("open");
    static QtMessageBoxes boxes;
    static QtCertificateBoxes certificates;
    static QtTranscriptSaveDialog* save = nullptr;
    const CertificateBoxes::Notice notice{u"pop.example:995"_s,
                                          {u"自己署名の証明書です"_s},
                                          u"発行先: pop.example"_s,
                                          u"trusted-servers"_s};
    QTest::newRow("message box") << std::function<void(QWidget*)>([](QWidget*) {
        boxes.show(MessageBoxes::Icon::Warning, u"サーバとの接続が切断されました"_s);
    });
    QTest::newRow("size question") << std::function<void(QWidget*)>(
        [](QWidget*) { boxes.askOkCancel(u"このメールは大きいです。受信しますか"_s); });
    QTest::newRow("certificate to trust")
        << std::function<void(QWidget*)>([notice](QWidget*) { certificates.askTrust(notice); });
    QTest::newRow("certificate changed") << std::function<void(QWidget*)>([notice](QWidget*) {
        certificates.tellChanged(notice, u"SHA256:12:34"_s, u"SHA256:56:78"_s);
    });
    QTest::newRow("certificate chain") << std::function<void(QWidget*)>(
        [](QWidget*) { certificates.showChain(u"発行先: pop.example"_s); });
    QTest::newRow("記録を保存") << std::function<void(QWidget*)>([](QWidget* parent) {
        delete save;
        save = new QtTranscriptSaveDialog(parent);
        save->ask();
    });
    QTest::newRow("受信したメールを開く") << std::function<void(QWidget*)>(
        [](QWidget* parent) { chooseAndOpenMessage(boxes, parent, QDir::tempPath()); });
    QTest::newRow("account editor") << std::function<void(QWidget*)>([](QWidget* parent) {
        static Application app;
        static QTemporaryDir dir;
        app.IniPath = dir.filePath(u"POP3.INI"_s);
        const PasswordProtector protector(dir.filePath(u"key"_s));
        FormAcount editor(app, protector, boxes, nullptr, parent);
        editor.Load();
        editor.exec();
    });
}

void JapaneseTest::dialogs()
{
    QFETCH(std::function<void(QWidget*)>, open);
    FakeWindow w;
    w.showActive();
    NO_ENGLISH(englishInModal([&] { open(w.form.get()); }));
}

void JapaneseTest::messageWindow()
{
    QtMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(QStringLiteral(QUILLON_SAMPLE_MAILBOX) + u"/06-large-attachment.eml"_s);
    window.show();
    NO_ENGLISH(Reader().english(&window));
    window.choosePart(1);
    NO_ENGLISH(englishInModal([&] { window.SavePartClick(); }));
}

QTEST_MAIN(JapaneseTest)
#include "JapaneseTest.moc"

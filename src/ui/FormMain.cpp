#include "ui/FormMain.h"

#include "accounts/AsteriskPasswordStyle.h"
#include "accounts/ProgramOptions.h"
#include "accounts/SaveAccounts.h"
#include "common/EventGate.h"
#include "common/FileReplacement.h"
#include "common/MessageBoxes.h"
#include "record/RecordFormat.h"
#include "session/CertificateText.h"
#include "session/CommandButtons.h"
#include "session/Commands.h"
#include "ui/Accessibility.h"
#include "ui/CertificateBoxes.h"
#include "ui/FlowDialog.h"
#include "ui/LineExplanationDialog.h"
#include "ui/MessageListModel.h"
#include "ui/StepWindow.h"
#include "ui/TranscriptFile.h"
#include "ui/TranscriptSaveDialog.h"
#include "ui/TranscriptView.h"
#include "ui/TypedCommandDialog.h"
#include "widgets/FormLook.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

// Outside any namespace: the resources of a static library must be registered by name.
static void initResources()
{
    Q_INIT_RESOURCE(quillon_ui);
}

namespace {

// A check box whose ticked state only its handler sets: the AUTO switch's state is the
// session's to decide, so a click must not toggle it behind the handler's back.
class HandlerTickedCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

void setBackground(QWidget* widget, const QColor& colour, bool asButton)
{
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, colour);
        if (asButton)
            palette.setColor(group, QPalette::Button, colour);
    }
    widget->setPalette(palette);
}

// The tool tip, also read out by screen readers as the control's description.
void describe(QWidget* control, const Command& command)
{
    control->setToolTip(commandToolTip(command));
    control->setAccessibleDescription(control->toolTip());
}

} // namespace

FormMain::FormMain(Application& app, Winsock& winsock, MessageBoxes& boxes, ShellOpener& opener,
                   EventGate& gate, QString programDir, QWidget* parent)
    // The client area comes first: the transcript is one of its controls.
    : QWidget(parent), ClientArea(new QWidget(this)), app_(app), boxes_(boxes), gate_(gate),
      transcript_(ClientArea), view_(*this)
{
    installAccessibility();
    initResources();
    setWindowTitle(defaultWindowTitle());
    QIcon icon;
    icon.addFile(u":/ui/icon16.png"_s, QSize(16, 16));
    icon.addFile(u":/ui/icon32.png"_s, QSize(32, 32));
    setWindowIcon(icon);
    setFont(gothic(12));
    ClientArea->setObjectName(u"ClientArea"_s);

    createControls();
    createMenus();
    createStatusBar();
    // The client area keeps the size it was drawn at; the window grows by the two bars.
    const QRect client = twips(3315, 1575, 7980, 7890);
    setGeometry(
        client.adjusted(0, 0, 0, MenuBar->sizeHint().height() + StatusBar->sizeHint().height()));
    layOutBars();
    setUpTabOrder();
    connectHandlers();
    TextUser->setFocus();

    recorder_ = std::make_unique<RecordingWinsock>(winsock, [this] { return recordStart(); });
    session_ = std::make_unique<Session>(*recorder_, view_, boxes, opener, gate,
                                         std::move(programDir), nullptr, nullptr, recorder_.get());
    handle([this] { Load(); });
}

FormMain::~FormMain() = default;

void FormMain::createControls()
{
    QWidget* const area = ClientArea;
    auto label = [area](const char16_t* name, const QString& caption, int left, int top) {
        auto* l = new QLabel(caption, area);
        l->setObjectName(QString::fromUtf16(name));
        l->setFont(gothic(9));
        l->move(twips(left), twips(top));
        l->adjustSize(); // sizes itself to its caption
        return l;
    };
    auto lineEdit = [this, area](const char16_t* name, QLabel* nameLabel, const QRect& place) {
        auto* box = new QLineEdit(area);
        box->setObjectName(QString::fromUtf16(name));
        box->setFont(gothic(9));
        box->setGeometry(place);
        setButtonFaceBackground(box);
        box->setAccessibleName(nameLabel->text());
        nameLabel->setBuddy(box);
        box->installEventFilter(this);
        return box;
    };
    auto pushButton = [](QWidget* parent, const char16_t* name, const QString& caption,
                         const QRect& place, qreal points) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(QString::fromUtf16(name));
        b->setGeometry(place);
        if (points > 0)
            b->setFont(gothic(points));
        b->setAccessibleName(caption);
        return b;
    };

    Label1 = label(u"Label1", u"ユーザ名："_s, 120, 180);
    TextUser = lineEdit(u"TextUser", Label1, twips(1080, 120, 1815, 300));
    Label2 = label(u"Label2", u"パスワード："_s, 120, 660);
    TextPassword = lineEdit(u"TextPassword", Label2, twips(1080, 600, 1575, 300));
    ComHatena = pushButton(area, u"ComHatena", u"*"_s, twips(2640, 600, 300, 300), 0);
    ComHatena->setAccessibleName(passwordShowHideName());
    Label4 = label(u"Label4", u"アカウント名："_s, 3120, 180);

    ComboAcount = new QComboBox(area);
    ComboAcount->setObjectName(u"ComboAcount"_s);
    ComboAcount->setEditable(false);
    ComboAcount->setFont(gothic(9));
    ComboAcount->setGeometry(twips(4200, 120, 1935, 300));
    setBackground(ComboAcount, Qt::white, true);
    ComboAcount->setAccessibleName(Label4->text());
    Label4->setBuddy(ComboAcount);

    Label3 = label(u"Label3", u"POP3サーバ："_s, 3120, 660);
    TextServer = lineEdit(u"TextServer", Label3, twips(4200, 600, 1695, 300));

    ComSave = pushButton(area, u"ComSave", QString(), twips(5880, 600, 300, 300), 0);
    ComSave->setIcon(QIcon(u":/ui/save.png"_s));
    ComSave->setIconSize(QSize(16, 15));
    ComSave->setToolTip(u"編集・保存"_s);
    ComSave->setAccessibleName(ComSave->toolTip());

    Frame1 = new QGroupBox(u"メール表示アプリ"_s, area);
    Frame1->setObjectName(u"Frame1"_s);
    Frame1->setFont(gothic(8.25));
    Frame1->setGeometry(twips(6360, 120, 1455, 525));
    Frame1->setAccessibleName(Frame1->title());
    auto option = [this](const char16_t* name, const QString& caption, const QRect& place) {
        auto* o = new QRadioButton(caption, Frame1);
        o->setObjectName(QString::fromUtf16(name));
        o->setFont(gothic(9));
        o->setGeometry(place);
        o->setAccessibleName(caption);
        return o;
    };
    OptTxt = option(u"OptTxt", u".txt"_s, twips(120, 240, 615, 225));
    OptEml = option(u"OptEml", u".eml"_s, twips(720, 240, 615, 255));
    OptTxt->setChecked(true);
    // This style's round indicator is wider than the one the layout was drawn for; let
    // ".eml" show whole, as long as it stays inside its frame.
    const int room = Frame1->width() - OptEml->x() - 1;
    OptEml->resize(qBound(OptEml->width(), OptEml->sizeHint().width(), room), OptEml->height());

    ComCliar = pushButton(area, u"ComCliar", u"画面をクリア"_s, twips(6360, 720, 1455, 285), 8.25);
    ComCliar->setToolTip(u"表示をクリア"_s);
    ComConnect = pushButton(area, commandButton(CommandButton::ComConnect).objectName, u"開始"_s,
                            twips(120, 1320, 600, 285), 8.25);

    ComboML = new QComboBox(area);
    ComboML->setObjectName(u"ComboML"_s);
    ComboML->setEditable(false);
    ComboML->setFont(gothic(8.25));
    ComboML->setGeometry(twips(2640, 1320, 1335, 285));
    ComboML->setAccessibleName(u"メール一覧"_s);
    // Over AT-SPI a list box is named by its chosen entry and by its labels; this one has no
    // label beside it, so what it is goes in the description.
    ComboML->setAccessibleDescription(ComboML->accessibleName());
    messages_ = new MessageListModel(ComboML);
    ComboML->setModel(messages_);
    // Qt selects the first entry of a list that fills up from empty unless the box has a
    // placeholder, and the session would only take that selection back (a screen reader
    // hearing both): a blank one, shown as the empty box always was, leaves the selection to
    // the session.
    ComboML->setPlaceholderText(u" "_s);
    // A mailbox may list tens of thousands of messages; equal rows keep the popup quick.
    if (auto* list = qobject_cast<QListView*>(ComboML->view()))
        list->setUniformItemSizes(true);

    auto checkBox = [this](QCheckBox* c, const char16_t* name, const QString& caption,
                           const QRect& place) {
        c->setText(caption);
        c->setObjectName(QString::fromUtf16(name));
        c->setFont(gothic(8.25));
        c->setGeometry(place);
        c->setAccessibleName(caption);
        return c;
    };
    CheckAuto = checkBox(new HandlerTickedCheckBox(area), u"CheckAuto", u"AUTO"_s,
                         twips(120, 1800, 855, 255));
    CheckHelp =
        checkBox(new QCheckBox(area), u"CheckHelp", u"コメント"_s, twips(120, 2160, 855, 255));
    CheckHelp->setChecked(true);

    TextMain = transcript_.widget();
    TextMain->setObjectName(u"TextMain"_s);
    TextMain->setGeometry(twips(0, 2640, 7815, 5175));
    TextMain->setAccessibleName(u"通信の記録"_s);

    struct FrameLayout {
        const char16_t* caption;
        QRect place;
        qreal points;
    };
    const std::array<FrameLayout, 8> frames{{
        {u"ログイン", twips(960, 1080, 1455, 675), 9},
        {u"新着情報取得", twips(960, 1800, 1455, 675), 9},
        {u"メール受信", twips(2640, 1800, 1095, 675), 8.25},
        {u"メールの情報を取得", twips(4080, 1080, 2295, 675), 9},
        {u"削除フラグ", twips(4080, 1800, 1095, 675), 8.25},
        {u"フラグ除去", twips(5280, 1800, 1095, 675), 8.25},
        {u"何もしない", twips(6600, 1080, 1215, 675), 9},
        {u"接続を切断", twips(6600, 1800, 1215, 675), 9},
    }};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto* frame = new QGroupBox(QString::fromUtf16(frames[i].caption), area);
        frame->setObjectName(u"Frame2_%1"_s.arg(i));
        frame->setFont(gothic(frames[i].points));
        frame->setGeometry(frames[i].place);
        frame->setAccessibleName(frame->title());
        Frame2[i] = frame;
    }
    auto command = [&](CommandButton id, int frame, const QString& caption, int left) {
        auto* b = pushButton(Frame2[frame], commandButton(id).objectName, caption,
                             twips(left, 240, 615, 300), 8.25);
        b->setEnabled(false);
        return b;
    };
    ComUser = command(CommandButton::ComUser, 0, u"USER"_s, 120);
    ComPass = command(CommandButton::ComPass, 0, u"PASS"_s, 720);
    ComStat = command(CommandButton::ComStat, 1, u"STAT"_s, 120);
    ComList = command(CommandButton::ComList, 1, u"LIST"_s, 720);
    ComRetr = command(CommandButton::ComRetr, 2, u"RETR"_s, 240);
    ComList2 = command(CommandButton::ComList2, 3, u"LIST"_s, 240);
    ComUidl = command(CommandButton::ComUidl, 3, u"UIDL"_s, 840);
    ComTop = command(CommandButton::ComTop, 3, u"TOP"_s, 1440);
    ComDele = command(CommandButton::ComDele, 4, u"DELE"_s, 240);
    ComRset = command(CommandButton::ComRset, 5, u"RSET"_s, 240);
    ComNoop = command(CommandButton::ComNoop, 6, u"NOOP"_s, 240);
    ComQuit = command(CommandButton::ComQuit, 7, u"QUIT"_s, 240);
    for (const CommandButtonRow& row : commandButtons) {
        buttons_[std::size_t(row.id)] = findChild<QPushButton*>(QString::fromUtf16(row.objectName));
        describe(buttons_[std::size_t(row.id)], ::command(row.command));
    }

    maskWithAsterisks(TextPassword);
    applyPasswordMask();
}

void FormMain::createMenus()
{
    MenuBar = new QMenuBar(this);
    MenuBar->setObjectName(u"MenuBar"_s);
    // In the window on every desktop, so that the client area keeps its place below it.
    MenuBar->setNativeMenuBar(false);
    MenuBar->setFont(gothic(9));
    MenuBar->setAccessibleName(u"メニューバー"_s);
    auto menu = [this](auto* owner, const char16_t* name, const QString& title,
                       const QString& spoken) {
        QMenu* m = owner->addMenu(title);
        m->setObjectName(QString::fromUtf16(name));
        m->setFont(MenuBar->font()); // a popup is a window of its own: no font passes to it
        m->setAccessibleName(spoken);
        return m;
    };
    auto action = [](QMenu* owner, const char16_t* name, const QString& text) {
        QAction* a = owner->addAction(text);
        a->setObjectName(QString::fromUtf16(name));
        return a;
    };

    QMenu* file = menu(MenuBar, u"MenuFile", u"ファイル(&F)"_s, u"ファイル"_s);
    ActionOpenMessage = action(file, u"ActionOpenMessage", u"受信したメールを開く(&O)..."_s);
    ActionOpenInWindow =
        action(file, u"ActionOpenInWindow", u"受信したメールをこの画面で開く(&W)"_s);
    ActionOpenInWindow->setCheckable(true);
    file->addSeparator();
    ActionSaveTranscript = action(file, u"ActionSaveTranscript", u"記録を保存(&S)..."_s);
    ActionSaveTranscript->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ActionOpenRecord = action(file, u"ActionOpenRecord", u"記録を開く(&R)..."_s);
    file->addSeparator();
    ActionQuit = action(file, u"ActionQuit", u"終了(&X)"_s);
    ActionQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* connection = menu(MenuBar, u"MenuConnection", u"接続(&C)"_s, u"接続"_s);
    QMenu* security = menu(connection, u"MenuSecurity", u"暗号化(&E)"_s, u"暗号化"_s);
    ActionSecurityNone = action(security, u"ActionSecurityNone", u"なし(&N)"_s);
    ActionSecurityStls = action(security, u"ActionSecurityStls", u"&STLS"_s);
    ActionSecurityTls = action(security, u"ActionSecurityTls", u"SSL/&TLS (POP3S)"_s);
    auto* choices = new QActionGroup(security);
    for (QAction* choice : {ActionSecurityNone, ActionSecurityStls, ActionSecurityTls}) {
        choice->setCheckable(true);
        choices->addAction(choice);
    }
    ActionSecurityNone->setChecked(true);
    connection->addSeparator();
    ActionShowCertificate = action(connection, u"ActionShowCertificate", u"証明書を表示(&V)..."_s);

    QMenu* commands = menu(MenuBar, u"MenuCommands", u"コマンド(&M)"_s, u"コマンド"_s);
    ActionCapa = action(commands, u"ActionCapa", u"&CAPA"_s);
    ActionStls = action(commands, u"ActionStls", u"&STLS"_s);
    ActionApop = action(commands, u"ActionApop", u"&APOP"_s);
    QMenu* auth = menu(commands, u"MenuAuth", u"&AUTH"_s, u"AUTH"_s);
    auth->setToolTipsVisible(true);
    for (std::size_t i = 0; i < allSaslMechanisms.size(); ++i) {
        const SaslMechanism mechanism = allSaslMechanisms[i];
        ActionAuth[i] = auth->addAction(QString(saslName(mechanism)));
        ActionAuth[i]->setObjectName(u"ActionAuth"_s + QString(saslName(mechanism)).remove(u'-'));
    }
    commands->addSeparator();
    ActionTypedCommand = action(commands, u"ActionTypedCommand", u"任意のコマンド(&K)..."_s);
    ActionTypedCommand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    // APOP's tip says why it cannot be used; a disabled item must show it too.
    commands->setToolTipsVisible(true);
    ActionCapa->setToolTip(commandToolTip(command(CommandId::Capa)));
    ActionStls->setToolTip(commandToolTip(command(CommandId::Stls)));

    // How the transcript shows what came: off at start, for the window as it always was.
    QMenu* view = menu(MenuBar, u"MenuView", u"表示(&V)"_s, u"表示"_s);
    ActionShowPieces = action(view, u"ActionShowPieces", u"受信の区切りを表示(&P)"_s);
    ActionShowControls = action(view, u"ActionShowControls", u"制御文字を表示(&C)"_s);
    view->addSeparator();
    ActionExplainLines = action(view, u"ActionExplainLines", u"行の解説(&L)"_s);
    for (QAction* toggle : {ActionShowPieces, ActionShowControls, ActionExplainLines})
        toggle->setCheckable(true);

    QMenu* help = menu(MenuBar, u"MenuHelp", u"ヘルプ(&H)"_s, u"ヘルプ"_s);
    ActionFlow = action(help, u"ActionFlow", u"POP3の流れ(&P)..."_s);
    ActionAbout = action(help, u"ActionAbout", u"バージョン情報(&A)..."_s);
}

void FormMain::createStatusBar()
{
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(u"StatusBar"_s);
    StatusBar->setFont(gothic(9));
    StatusBar->setAccessibleName(u"ステータスバー"_s);
    auto field = [this](const char16_t* name, const QString& tip, int stretch) {
        auto* l = new QLabel(StatusBar);
        l->setObjectName(QString::fromUtf16(name));
        l->setToolTip(tip);
        // Reached by Tab and selectable, so that a keyboard user can read it out and copy
        // the cipher suite.
        l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        l->setFocusPolicy(Qt::StrongFocus);
        l->setContentsMargins(4, 0, 4, 0);
        StatusBar->addPermanentWidget(l, stretch);
        return l;
    };
    StatusState = field(u"StatusState", u"RFC 1939 の状態"_s, 0);
    StatusProtection = field(u"StatusProtection", u"接続の暗号化"_s, 1);
    StatusProtection->installEventFilter(this); // its width decides how much of it is shown
    StatusDeletion =
        field(u"StatusDeletion",
              u"DELEで削除フラグをたてたメールの数（QUITで削除され、RSETで元に戻ります）"_s, 0);
    view_.showConnectionState(u"未接続"_s, u"暗号化なし"_s);
    view_.showMarkedForDeletion(0);
}

void FormMain::fitProtection()
{
    const QFontMetrics metrics(StatusProtection->font());
    const int room = StatusProtection->contentsRect().width();
    QString shown = protection_;
    const QString dot = u" · "_s;
    const QStringList parts = protection_.split(dot); // protocol, cipher suite, subject
    // Until the field is laid out it has no width of its own to fit.
    if (parts.size() == 3 && StatusProtection->isVisible() &&
        metrics.horizontalAdvance(protection_) > room) {
        // The cipher suite gives way first, down to its ends: the certificate's subject
        // names the server, and is shortened only when it is long itself.
        const int fixed = metrics.horizontalAdvance(parts[0] + dot + dot);
        const QString& suite = parts[1];
        const int suiteLeast =
            metrics.horizontalAdvance(suite.first(qMin(4, suite.size())) + u'…' + suite.right(3));
        const QString cipher = metrics.elidedText(
            suite, Qt::ElideMiddle,
            std::max(suiteLeast, room - fixed - metrics.horizontalAdvance(parts[2])));
        const QString subject =
            metrics.elidedText(parts[2], Qt::ElideMiddle,
                               std::max(0, room - fixed - metrics.horizontalAdvance(cipher)));
        shown = parts[0] + dot + cipher + dot + subject;
    }
    StatusProtection->setText(shown);
    StatusProtection->setToolTip(u"接続の暗号化："_s + protection_);
}

void FormMain::layOutBars()
{
    const int menuHeight = MenuBar->sizeHint().height();
    const int statusHeight = StatusBar->sizeHint().height();
    MenuBar->setGeometry(0, 0, width(), menuHeight);
    ClientArea->setGeometry(0, menuHeight, width(), qMax(0, height() - menuHeight - statusHeight));
    StatusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
}

void FormMain::setUpTabOrder()
{
    const QList<QWidget*> order{
        TextUser,  TextPassword, ComboML,     TextMain,         TextServer,     ComboAcount,
        ComHatena, CheckAuto,    ComSave,     ComCliar,         OptEml,         OptTxt,
        ComPass,   ComUser,      ComConnect,  ComList,          ComStat,        ComRetr,
        ComTop,    ComUidl,      ComList2,    ComDele,          ComRset,        ComQuit,
        ComNoop,   CheckHelp,    StatusState, StatusProtection, StatusDeletion,
    };
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void FormMain::connectHandlers()
{
    auto onClick = [this](QAbstractButton* b, void (FormMain::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { handle([this, handler] { (this->*handler)(); }); });
    };
    onClick(ComHatena, &FormMain::ComHatenaClick);
    onClick(ComSave, &FormMain::ComSaveClick);
    onClick(ComCliar, &FormMain::ComCliarClick);
    // activated: the user's choice, also of the entry already shown. Choices made in code
    // call the handler themselves, so it runs exactly once per selection.
    connect(ComboAcount, &QComboBox::activated, this,
            [this] { handle([this] { ComboAcountClick(); }); });

    auto toSession = [this](QAbstractButton* b, void (Session::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { handle([this, handler] { (session_.get()->*handler)(); }); });
    };
    for (const CommandButtonRow& row : commandButtons)
        toSession(button(row.id), row.click);
    toSession(CheckAuto, &Session::CheckAutoClick);

    // The menus' commands run as the buttons' do, through the same gate.
    auto onTrigger = [this](QAction* a, const std::function<void()>& handler) {
        connect(a, &QAction::triggered, this, [this, handler] { handle(handler); });
    };
    connect(ActionQuit, &QAction::triggered, this, &QWidget::close); // closing runs FormUnload
    onTrigger(ActionOpenMessage, [this] {
        if (openSavedMessage)
            openSavedMessage();
    });
    onTrigger(ActionOpenInWindow, [this] { OpenInWindowClick(); });
    const std::pair<QAction*, Security> choices[] = {{ActionSecurityNone, Security::None},
                                                     {ActionSecurityStls, Security::Stls},
                                                     {ActionSecurityTls, Security::Tls}};
    for (const auto& [choice, security] : choices)
        onTrigger(choice, [this, security = security] { SecurityMenuClick(security); });
    onTrigger(ActionShowCertificate, [this] { ShowCertificateClick(); });
    onTrigger(ActionCapa, [this] { session_->ComCapaClick(); });
    onTrigger(ActionStls, [this] { session_->ComStlsClick(); });
    onTrigger(ActionApop, [this] { session_->ComApopClick(); });
    for (std::size_t i = 0; i < allSaslMechanisms.size(); ++i)
        onTrigger(ActionAuth[i],
                  [this, mechanism = allSaslMechanisms[i]] { session_->ComAuthClick(mechanism); });
    onTrigger(ActionTypedCommand, [this] { TypedCommandClick(); });
    onTrigger(ActionAbout, [this] { AboutClick(); });
    onTrigger(ActionSaveTranscript, [this] { SaveTranscriptClick(); });
    onTrigger(ActionOpenRecord, [this] { OpenRecordClick(); });
    onTrigger(ActionFlow, [this] { FlowClick(); });
    connect(ActionShowPieces, &QAction::toggled, TextMain, &TranscriptView::setPiecesShown);
    connect(ActionShowControls, &QAction::toggled, TextMain,
            &TranscriptView::setControlCharactersShown);
    connect(ActionExplainLines, &QAction::toggled, this, &FormMain::ExplainLinesClick);
}

void FormMain::handle(const std::function<void()>& handler)
{
    EventGate::Scope scope(gate_);
    handler();
}

void FormMain::Load()
{
    setWindowTitle(defaultWindowTitle());
    ActionOpenInWindow->setChecked(app_.OpenInWindow);
    FillComboAcount();
}

void FormMain::FillComboAcount()
{
    ComboAcount->clear();
    const AccountTable& table = app_.table;
    if (table.AccountLast < 0)
        return;
    // Every listed account must have its name and its record.
    if (table.AccountLast >= AccountTable::MaxAccounts ||
        table.Accounts.size() <= table.AccountLast) {
        boxes_.show(MessageBoxes::Icon::Warning,
                    u"設定ファイル(POP3.INI)の情報が正しくありません"_s);
        return;
    }
    QStringList names;
    for (int i = 0; i <= table.AccountLast; ++i)
        names.append(table.AccountNames[i]);
    ComboAcount->addItems(names);
    ComboAcount->setCurrentIndex(0);
    ComboAcountClick();
}

void FormMain::ComboAcountClick()
{
    const int i = ComboAcount->currentIndex();
    if (i < 0 || i >= app_.table.Accounts.size())
        return;
    const AccountRecord& account = app_.table.Accounts[i];
    TextUser->setText(account.User);
    TextPassword->setText(account.Password);
    TextServer->setText(account.Server);
    setSecurityChoice(accountSecurity(account.Security));
}

void FormMain::setSecurityChoice(Security security)
{
    securityChoice_ = security;
    switch (security) {
    case Security::None:
        ActionSecurityNone->setChecked(true);
        break;
    case Security::Stls:
        ActionSecurityStls->setChecked(true);
        break;
    case Security::Tls:
        ActionSecurityTls->setChecked(true);
        break;
    }
}

void FormMain::SecurityMenuClick(Security security)
{
    setSecurityChoice(security);
    // The choice is kept with the account shown. The nameless entry of a file that could not
    // be read is no stored account, and with none shown the choice is for this start alone.
    const int i = ComboAcount->currentIndex();
    if (i < 0 || i > app_.table.AccountLast || app_.table.AccountNames[i].isEmpty())
        return;
    if (!saveAccountSecurity(app_.IniPath, app_.table, i, security))
        boxes_.show(MessageBoxes::Icon::Warning, u"INIファイル書き込みエラー"_s);
}

void FormMain::OpenInWindowClick()
{
    app_.OpenInWindow = ActionOpenInWindow->isChecked();
    // Unsaved, the choice still holds until the program ends.
    if (!saveOpenInWindow(app_.IniPath, app_.OpenInWindow))
        boxes_.show(MessageBoxes::Icon::Warning, u"INIファイル書き込みエラー"_s);
}

void FormMain::FormResize()
{
    const int top = TextMain->y();
    const int areaHeight = ClientArea->height();
    const int height = areaHeight > top ? areaHeight - top : TextMain->height();
    TextMain->setGeometry(TextMain->x(), top, ClientArea->width(), height);
}

void FormMain::ComCliarClick()
{
    transcript_.clear();
}

void FormMain::ComHatenaClick()
{
    app_.PasswordMasked = !app_.PasswordMasked;
    applyPasswordMask();
}

void FormMain::ComSaveClick()
{
    if (showAccountEditor)
        showAccountEditor();
    FillComboAcount();
}

void FormMain::ShowCertificateClick()
{
    const QList<QSslCertificate> chain =
        peerCertificates ? peerCertificates() : QList<QSslCertificate>();
    if (chain.isEmpty() || !certificateBoxes) {
        boxes_.show(MessageBoxes::Icon::Information,
                    u"接続していないか、暗号化していない接続のため、表示する証明書はありません"_s);
        return;
    }
    certificateBoxes->showChain(describeCertificateChain(chain));
}

void FormMain::AboutClick()
{
    boxes_.show(MessageBoxes::Icon::Information,
                u"Quillon バージョン "_s + QString::fromLatin1(QUILLON_VERSION) +
                    u"\n\nPOP3（RFC 1939）のやりとりを一つずつ見ながら学べるメールクライアント"_s);
}

void FormMain::TypedCommandClick()
{
    if (!TypedCommand) {
        // Not modal: replies must reach the transcript while the box is open.
        TypedCommand = new TypedCommandDialog(
            [this](const QString& text) {
                bool sent = false;
                handle([&] { sent = session_->SendTypedCommand(text); });
                return sent;
            },
            this);
        TypedCommand->setFont(MenuBar->font());
    }
    TypedCommand->show();
    TypedCommand->raise();
    TypedCommand->activateWindow();
    TypedCommand->CommandText->setFocus();
}

void FormMain::SaveTranscriptClick()
{
    const std::optional<TranscriptSaveDialog::Choice> choice =
        transcriptSaveDialog ? transcriptSaveDialog->ask() : std::nullopt;
    if (!choice)
        return;
    if (choice->form != TranscriptSaveDialog::Form::Text) {
        saveRecord(choice->path, choice->form == TranscriptSaveDialog::Form::RecordNamesHidden);
        return;
    }
    const EncodedTranscript file = encodeTranscript(TextMain->toPlainText(), choice->encoding);
    // A new file is the owner's only (the transcript holds mail); one replaced keeps its
    // permissions.
    const int error =
        replaceFile(choice->path, file.bytes, 0600, FileReplacement::Existing::KeepMode);
    if (error != 0) {
        showSaveError(choice->path, error);
        return;
    }
    if (file.replaced > 0)
        boxes_.show(
            MessageBoxes::Icon::Information,
            u"記録をファイル「"_s + choice->path + u"」に保存しました。\n"_s +
                u"シフトJIS（cp932）にない文字 "_s + QString::number(file.replaced) +
                u" 文字は「?」に置き換えました。すべての文字を残すには UTF-8 で保存してください。"_s);
}

void FormMain::showSaveError(const QString& path, int error)
{
    boxes_.show(MessageBoxes::Icon::Error, u"記録をファイル「"_s + path +
                                               u"」に保存できませんでした。\n"_s +
                                               fileErrorText(error));
}

RecordingWinsock::Start FormMain::recordStart() const
{
    RecordingWinsock::Start start;
    SessionRecord& header = start.header;
    header.program = u"Quillon "_s + QString::fromLatin1(QUILLON_VERSION);
    header.server = TextServer->text();
    header.security = securityKey(session_->security());
    header.comments = CheckHelp->isChecked();
    header.pieces = ActionShowPieces->isChecked();
    header.autoMode = session_->variables().AutoMode;
    header.masked = app_.PasswordMasked;
    header.folder = session_->programDir();
    start.user = cp932::encode(TextUser->text());
    return start;
}

void FormMain::saveRecord(const QString& path, bool namesHidden)
{
    const SessionRecord* record = recorder_->record();
    if (!record) {
        boxes_.show(MessageBoxes::Icon::Information,
                    u"まだサーバに接続していないため、保存する記録がありません"
                    "（記録は「開始」で接続したときから取ります）"_s);
        return;
    }
    const QByteArray bytes = recordformat::write(
        namesHidden ? withNamesHidden(*record, recorder_->user(), recorder_->host()) : *record);
    // Like the transcript, the record holds mail: the owner's only.
    const int error = replaceFile(path, bytes, 0600, FileReplacement::Existing::KeepMode);
    if (error != 0) {
        showSaveError(path, error);
        return;
    }
    if (recorder_->reachedLimit())
        boxes_.show(MessageBoxes::Icon::Information,
                    u"記録をファイル「"_s + path + u"」に保存しました。\n"_s + u"記録が "_s +
                        QString::number(RecordBuilder::MaxOctets / (1024 * 1024)) +
                        u" MBに達したため、そこから後のやりとりは記録していません"_s);
}

void FormMain::OpenRecordClick()
{
    const QString path = askRecordFile ? askRecordFile() : QString();
    if (!path.isEmpty())
        openRecord(path);
}

void FormMain::openRecord(const QString& path)
{
    const recordformat::Reading reading = recordformat::readFile(path);
    if (!reading.record) {
        boxes_.show(MessageBoxes::Icon::Error, u"記録を開けませんでした。\n"_s + reading.error);
        return;
    }
    StepPage = new StepWindow(*reading.record, QFileInfo(path).fileName(), this);
    // As the main window shows them now.
    StepPage->ActionShowPieces->setChecked(ActionShowPieces->isChecked());
    StepPage->ActionShowControls->setChecked(ActionShowControls->isChecked());
    StepPage->show();
    StepPage->raise();
    StepPage->activateWindow();
}

void FormMain::FlowClick()
{
    if (!FlowPage) {
        FlowPage = new FlowDialog(this);
        FlowPage->setFont(gothic(9));
    }
    FlowPage->setState(session_->pop3State());
    FlowPage->show();
    FlowPage->raise();
    FlowPage->activateWindow();
}

void FormMain::ExplainLinesClick(bool shown)
{
    if (!shown) {
        if (LinePage)
            LinePage->hide();
        return;
    }
    if (!LinePage) {
        LinePage = new LineExplanationDialog(TextMain, this);
        LinePage->setFont(gothic(9));
        // Closed by itself, it is no longer ticked.
        connect(LinePage, &QDialog::finished, ActionExplainLines,
                [this] { ActionExplainLines->setChecked(false); });
    }
    LinePage->show();
    LinePage->raise();
}

void FormMain::applyPasswordMask()
{
    TextPassword->setEchoMode(app_.PasswordMasked ? QLineEdit::Password : QLineEdit::Normal);
}

void FormMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutBars();
    handle([this] { FormResize(); });
}

void FormMain::closeEvent(QCloseEvent* event)
{
    handle([this] { session_->FormUnload(); });
    event->accept();
}

void FormMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        firstActivation_ = isActiveWindow() && !activatedBefore_;
        activatedBefore_ = activatedBefore_ || isActiveWindow();
    }
}

bool FormMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == StatusProtection && event->type() == QEvent::Resize)
        fitProtection();
    if (event->type() == QEvent::FocusIn &&
        (watched == TextUser || watched == TextPassword || watched == TextServer)) {
        // Coming back from another window or from a context menu is no new focus: the
        // caret stays where the user left it. The window's first activation gives the
        // focus for the first time.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool first = reason == Qt::ActiveWindowFocusReason && firstActivation_;
        firstActivation_ = false;
        if (!first && (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason))
            return QWidget::eventFilter(watched, event);
        auto* box = static_cast<QLineEdit*>(watched);
        // Qt's own focus handling (a mouse press placing the cursor) runs after FocusIn;
        // selecting afterwards keeps the whole text selected, so typing replaces it.
        QTimer::singleShot(0, box, [this, box] { handle([box] { box->selectAll(); }); });
    }
    return QWidget::eventFilter(watched, event);
}

QPushButton* FormMain::button(CommandButton which) const
{
    return buttons_[std::size_t(which)];
}

// What the session sees.

QString FormMain::View::TextUser() const
{
    return form_.TextUser->text();
}

QString FormMain::View::TextPassword() const
{
    return form_.TextPassword->text();
}

QString FormMain::View::TextServer() const
{
    return form_.TextServer->text();
}

bool FormMain::View::CheckHelp() const
{
    return form_.CheckHelp->isChecked();
}

void FormMain::View::setCheckAuto(bool ticked)
{
    form_.CheckAuto->setChecked(ticked);
}

bool FormMain::View::OptTxt() const
{
    return form_.OptTxt->isChecked();
}

bool FormMain::View::PasswordMasked() const
{
    return form_.app_.PasswordMasked;
}

void FormMain::View::setButtonEnabled(CommandButton button, bool enabled)
{
    form_.button(button)->setEnabled(enabled);
}

bool FormMain::View::isButtonEnabled(CommandButton button) const
{
    return form_.button(button)->isEnabled();
}

void FormMain::View::appendTranscript(const QString& piece)
{
    form_.transcript_.append(piece);
}

void FormMain::View::scrollTranscriptToEnd()
{
    form_.transcript_.moveCaretToEnd();
}

void FormMain::View::replaceTranscript(const QString& text)
{
    form_.transcript_.replace(text);
}

void FormMain::View::clearMessageList()
{
    // Qt's clear tells screen readers the selection changed even when there was none.
    if (form_.ComboML->count() > 0)
        form_.ComboML->clear();
}

void FormMain::View::addMessageEntries(const MessageEntries& entries)
{
    QComboBox* list = form_.ComboML;
    list->setUpdatesEnabled(false);
    form_.messages_->append(entries);
    list->setUpdatesEnabled(true);
}

void FormMain::View::selectFirstMessage()
{
    if (form_.ComboML->count() > 0)
        form_.ComboML->setCurrentIndex(0);
}

QString FormMain::View::selectedMessageEntry() const
{
    const int i = form_.ComboML->currentIndex();
    if (i < 0)
        return QString();
    return form_.messages_->entry(i); // selected, though empty: not the same as nothing selected
}

void FormMain::View::setWindowTitle(const QString& title)
{
    form_.setWindowTitle(title);
}

Security FormMain::View::SecurityChoice() const
{
    return form_.securityChoice_;
}

bool FormMain::View::PiecesShown() const
{
    return form_.ActionShowPieces->isChecked();
}

void FormMain::View::appendReceived(const QString& text, const ReceivedPiece& piece)
{
    form_.transcript_.appendReceived(text, piece);
}

void FormMain::View::markOrigin(const LineOrigin& origin)
{
    form_.TextMain->markOrigin(origin);
}

bool FormMain::View::OpenInWindow() const
{
    return form_.app_.OpenInWindow;
}

void FormMain::View::showConnectionState(const QString& state, const QString& protection)
{
    // The names carry the texts, so that a screen reader says what the field shows.
    form_.StatusState->setText(state);
    form_.StatusState->setAccessibleName(u"セッションの状態："_s + state);
    form_.protection_ = protection;
    form_.fitProtection();
    form_.StatusProtection->setAccessibleName(u"接続の暗号化："_s + protection);
    if (form_.FlowPage && form_.session_)
        form_.FlowPage->setState(form_.session_->pop3State());
}

void FormMain::View::showMarkedForDeletion(qint64 count)
{
    const QString number = QString::number(count);
    form_.StatusDeletion->setText(u"削除予定: "_s + number + u"通"_s);
    form_.StatusDeletion->setAccessibleName(u"削除予定のメール："_s + number + u"通"_s);
}

void FormMain::View::setMenuCommandAvailable(CommandId id, bool available, const QString& why)
{
    const std::optional<SaslMechanism> mechanism = saslMechanismOf(id);
    QAction* action = mechanism               ? form_.ActionAuth[std::size_t(*mechanism)]
                      : id == CommandId::Capa ? form_.ActionCapa
                      : id == CommandId::Stls ? form_.ActionStls
                                              : form_.ActionApop;
    action->setEnabled(available);
    // Why not comes first, then what it would do.
    const QString help = commandToolTip(command(id));
    action->setToolTip(available ? help : why + u"\n\n"_s + help);
}

#pragma once

#include "accounts/Application.h"
#include "session/CommandButtons.h"
#include "session/Session.h"
#include "session/SessionView.h"
#include "ui/Transcript.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class CertificateBoxes;
class EventGate;
class FlowDialog;
class MessageBoxes;
class MessageListModel;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class ShellOpener;
class TranscriptSaveDialog;
class TranscriptView;
class TypedCommandDialog;
class Winsock;

// The main window: the account and connection boxes, one button per POP3 command, the
// message list and the transcript in the client area, with a menu bar above it and a status
// bar below. The POP3 dialogue itself lives in Session; this class holds the controls, lays
// them out and runs the window's own small handlers.
class FormMain : public QWidget {
    Q_OBJECT

public:
    FormMain(Application& app, Winsock& winsock, MessageBoxes& boxes, ShellOpener& opener,
             EventGate& gate, QString programDir, QWidget* parent = nullptr);
    ~FormMain() override;

    Session& session() { return *session_; }
    Transcript& transcript() { return transcript_; }
    SessionView& sessionView() { return view_; } // what the session sees of the window

    // Handlers of the window's own events.
    void Load();
    void FormResize();
    void ComboAcountClick();
    void ComCliarClick();
    void ComHatenaClick();
    void ComSaveClick();
    void ShowCertificateClick(); // 接続 › 証明書を表示
    void AboutClick();           // ヘルプ › バージョン情報
    // コマンド › 任意のコマンド: opens the box, or brings it to the front.
    void TypedCommandClick();
    // 接続 › 暗号化: the choice, kept with the account shown.
    void SecurityMenuClick(Security security);
    // ファイル › 受信したメールをこの画面で開く, kept in POP3.INI.
    void OpenInWindowClick();
    void SaveTranscriptClick(); // ファイル › 記録を保存
    void FlowClick();           // ヘルプ › POP3の流れ

    // Fills ComboAcount from the account table and selects entry 0, which fills the three
    // boxes; with no account the list stays empty and the boxes keep their text.
    void FillComboAcount();
    // Shows TextPassword masked or plain, as the application-wide flag says.
    void applyPasswordMask();
    // The 接続 menu's 暗号化: how the next 開始 protects the connection.
    void setSecurityChoice(Security security);
    Security securityChoice() const { return securityChoice_; }

    // Run first by ComSave's click: opens the account editor modally and returns when it
    // has been closed. Empty until the editor is wired in.
    std::function<void()> showAccountEditor;
    // ファイル › 受信したメールを開く...: asks for a saved message and shows it in the message
    // window. Empty until the window is wired in.
    std::function<void()> openSavedMessage;
    // The certificates of the current connection, the server's own first; none when it is
    // not encrypted. Empty (no certificates) until the socket is wired in.
    std::function<QList<QSslCertificate>()> peerCertificates;
    // Where 証明書を表示 shows them; null until wired in.
    CertificateBoxes* certificateBoxes = nullptr;
    // Where 記録を保存 asks for the file; null (nothing saved) until wired in.
    TranscriptSaveDialog* transcriptSaveDialog = nullptr;
    // The POP3の流れ window, made when first asked for; it follows the session's state.
    FlowDialog* FlowPage = nullptr;

    // The area the controls were laid out in, 532 × 526 as drawn; the bars lie outside it.
    QWidget* ClientArea = nullptr;
    QMenuBar* MenuBar = nullptr;
    QAction* ActionOpenMessage = nullptr;
    QAction* ActionOpenInWindow = nullptr;
    QAction* ActionSaveTranscript = nullptr;
    QAction* ActionQuit = nullptr;
    QAction* ActionSecurityNone = nullptr;
    QAction* ActionSecurityStls = nullptr;
    QAction* ActionSecurityTls = nullptr;
    QAction* ActionShowCertificate = nullptr;
    QAction* ActionCapa = nullptr;
    QAction* ActionStls = nullptr;
    QAction* ActionApop = nullptr;
    // コマンド › AUTH: one item a mechanism, in the order of allSaslMechanisms.
    std::array<QAction*, allSaslMechanisms.size()> ActionAuth{};
    QAction* ActionTypedCommand = nullptr;
    QAction* ActionFlow = nullptr;
    QAction* ActionShowPieces = nullptr;
    QAction* ActionShowControls = nullptr;
    QAction* ActionAbout = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusState = nullptr;      // the RFC 1939 state
    QLabel* StatusProtection = nullptr; // how the connection is protected
    QLabel* StatusDeletion = nullptr;   // messages marked for deletion
    // The 任意のコマンド box, made when first opened.
    TypedCommandDialog* TypedCommand = nullptr;

    QLabel* Label1 = nullptr;
    QLineEdit* TextUser = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* TextPassword = nullptr;
    QPushButton* ComHatena = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* ComboAcount = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* TextServer = nullptr;
    QPushButton* ComSave = nullptr;
    QGroupBox* Frame1 = nullptr;
    QRadioButton* OptTxt = nullptr;
    QRadioButton* OptEml = nullptr;
    QPushButton* ComCliar = nullptr;
    QPushButton* ComConnect = nullptr;
    QComboBox* ComboML = nullptr;
    QCheckBox* CheckAuto = nullptr;
    QCheckBox* CheckHelp = nullptr;
    TranscriptView* TextMain = nullptr;

    std::array<QGroupBox*, 8> Frame2{};
    QPushButton* ComUser = nullptr;
    QPushButton* ComPass = nullptr;
    QPushButton* ComStat = nullptr;
    QPushButton* ComList = nullptr;
    QPushButton* ComRetr = nullptr;
    QPushButton* ComList2 = nullptr;
    QPushButton* ComUidl = nullptr;
    QPushButton* ComTop = nullptr;
    QPushButton* ComDele = nullptr;
    QPushButton* ComRset = nullptr;
    QPushButton* ComNoop = nullptr;
    QPushButton* ComQuit = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the session sees of the window. A separate object, because the session's
    // accessors (TextUser(), CheckHelp(), ...) share their names with the controls.
    class View : public SessionView {
    public:
        explicit View(FormMain& form) : form_(form) {}
        QString TextUser() const override;
        QString TextPassword() const override;
        QString TextServer() const override;
        bool CheckHelp() const override;
        void setCheckAuto(bool ticked) override;
        bool OptTxt() const override;
        bool PasswordMasked() const override;
        void setButtonEnabled(CommandButton button, bool enabled) override;
        bool isButtonEnabled(CommandButton button) const override;
        void appendTranscript(const QString& piece) override;
        void scrollTranscriptToEnd() override;
        void replaceTranscript(const QString& text) override;
        void clearMessageList() override;
        void addMessageEntries(const MessageEntries& entries) override;
        void selectFirstMessage() override;
        QString selectedMessageEntry() const override;
        void setWindowTitle(const QString& title) override;
        Security SecurityChoice() const override;
        bool OpenInWindow() const override;
        bool PiecesShown() const override;
        void appendReceived(const QString& text, qint64 piece, qint64 octets) override;
        void showConnectionState(const QString& state, const QString& protection) override;
        void showMarkedForDeletion(qint64 count) override;
        void setMenuCommandAvailable(CommandId id, bool available, const QString& why) override;

    private:
        FormMain& form_;
    };

    void createControls();
    void createMenus();
    void createStatusBar();
    // The protection as wide as its field allows: the protocol and the cipher suite whole, the
    // certificate's subject shortened in the middle when needed; the whole text in the tool tip.
    void fitProtection();
    // The menu bar on top, the status bar at the bottom, the client area between them.
    void layOutBars();
    void setUpTabOrder();
    void connectHandlers();
    QPushButton* button(CommandButton which) const;
    // Runs a handler of this window the way every handler runs: never inside another.
    void handle(const std::function<void()>& handler);

    QString protection_; // the protection's whole text, of which the field shows what fits
    Application& app_;
    MessageBoxes& boxes_;
    EventGate& gate_;
    Transcript transcript_;
    MessageListModel* messages_ = nullptr;     // ComboML's entries, owned by it
    Security securityChoice_ = Security::None; // the 接続 menu's 暗号化
    // By CommandButton, as the session names them.
    std::array<QPushButton*, commandButtons.size()> buttons_{};
    bool activatedBefore_ = false; // any later activation is a return from another window
    bool firstActivation_ = false; // the window is active for the first time
    View view_;
    std::unique_ptr<Session> session_; // made once the controls it reads exist
};

#pragma once

#include "protocol/MessageEntry.h"
#include "session/Commands.h"
#include "session/LineExplanations.h"
#include "session/ReceivedPiece.h"
#include "session/ServerAddress.h"

#include <QString>
#include <QStringList>

// The window's own title; a retrieval shows its progress there for a while.
inline QString defaultWindowTitle()
{
    using namespace Qt::StringLiterals;
    return u"Quillon ～Orvanta～"_s;
}

// The buttons whose enabled state the session decides.
enum class CommandButton {
    ComConnect,
    ComUser,
    ComPass,
    ComStat,
    ComList,
    ComRetr,
    ComList2,
    ComUidl,
    ComTop,
    ComDele,
    ComRset,
    ComNoop,
    ComQuit,
};

// What the session reads from and does to the main window. The session itself holds no
// widget: FormMain implements this, and the session tests use a plain fake.
class SessionView {
public:
    virtual ~SessionView() = default;

    virtual QString TextUser() const = 0;
    virtual QString TextPassword() const = 0;
    virtual QString TextServer() const = 0;
    virtual bool CheckHelp() const = 0; // comments switch
    virtual void setCheckAuto(bool ticked) = 0;
    virtual bool OptTxt() const = 0;             // .txt chosen for retrieved messages
    virtual bool PasswordMasked() const = 0;     // the application-wide mask flag
    virtual Security SecurityChoice() const = 0; // the 接続 menu's 暗号化, for the next start
    // ファイル › 受信したメールをこの画面で開く: a retrieved mail goes to the message window.
    virtual bool OpenInWindow() const = 0;

    virtual void setButtonEnabled(CommandButton button, bool enabled) = 0;
    virtual bool isButtonEnabled(CommandButton button) const = 0;

    // The transcript: append at the end, move the caret to the end, replace whole.
    virtual void appendTranscript(const QString& piece) = 0;
    virtual void scrollTranscriptToEnd() = 0;
    virtual void replaceTranscript(const QString& text) = 0;
    // The server's bytes as text, appended as by appendTranscript: all of `text` came in the
    // socket's piece (its number 0 when it is no longer known). A piece's text may come in
    // several calls, and a call's text is never of two pieces.
    virtual void appendReceived(const QString& text, const ReceivedPiece& piece) = 0;
    // What the transcript's text from its end on is, up to the next mark: a command's echo, a
    // reply, or bytes no command asked for. Once per command and per reply, so that a line can
    // be explained when it is hovered over, and never as it arrives.
    virtual void markOrigin(const LineOrigin& origin) = 0;
    // 表示 › 受信の区切りを表示: each reply then ends with a line on the pieces it came in.
    virtual bool PiecesShown() const = 0;

    // ComboML, the message list.
    virtual void clearMessageList() = 0;
    virtual void addMessageEntries(const MessageEntries& entries) = 0; // at the end, one batch
    virtual void selectFirstMessage() = 0;                             // nothing when empty
    virtual QString selectedMessageEntry() const = 0;                  // null when none

    virtual void setWindowTitle(const QString& title) = 0;

    // The status bar: the RFC 1939 state of the session (section 3: AUTHORIZATION,
    // TRANSACTION, UPDATE, or none) and how the connection is protected.
    virtual void showConnectionState(const QString& state, const QString& protection) = 0;
    // The messages a positive DELE reply marked in this session: the server removes them at
    // QUIT, RSET unmarks them (RFC 1939 sections 5 and 6).
    virtual void showMarkedForDeletion(qint64 count) = 0;

    // The コマンド menu's CAPA, STLS and APOP: whether the session would send it now; `why`
    // says why not, empty when usable.
    virtual void setMenuCommandAvailable(CommandId command, bool available, const QString& why) = 0;
};

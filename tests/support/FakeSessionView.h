#pragma once

#include "session/CommandButtons.h"
#include "session/SessionView.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The main window as the session sees it, in plain fields. Starts as the window does: the
// start button enabled, the twelve command buttons disabled, comments on, AUTO off, .txt
// chosen, the password masked, an empty transcript and message list.
class FakeSessionView : public SessionView {
public:
    FakeSessionView()
    {
        for (const CommandButtonRow& row : commandButtons)
            buttons[row.id] = false;
        buttons[CommandButton::ComConnect] = true;
    }

    QString TextUser() const override { return user; }
    QString TextPassword() const override { return password; }
    QString TextServer() const override { return serverBox; }
    bool CheckHelp() const override { return help; }
    void setCheckAuto(bool ticked) override { checkAuto = ticked; }
    bool OptTxt() const override { return optTxt; }
    bool PasswordMasked() const override { return passwordMasked; }
    Security SecurityChoice() const override { return security; }
    bool OpenInWindow() const override { return openInWindow; }

    void setButtonEnabled(CommandButton button, bool enabled) override
    {
        buttons[button] = enabled;
    }
    bool isButtonEnabled(CommandButton button) const override { return buttons.value(button); }

    void appendTranscript(const QString& piece) override
    {
        transcript += piece;
        if (!piece.isEmpty())
            caretAtEnd = false;
    }
    void appendReceived(const QString& text, qint64 piece, qint64 octets) override
    {
        if (text.isEmpty())
            return;
        received.append({transcript.size(), piece, octets});
        appendTranscript(text);
    }
    bool PiecesShown() const override { return piecesShown; }
    void scrollTranscriptToEnd() override
    {
        caretAtEnd = true;
        ++scrolls;
    }
    void replaceTranscript(const QString& text) override
    {
        transcript = text;
        caretAtEnd = text.isEmpty(); // a new text puts the caret at its start
    }

    void clearMessageList() override
    {
        messageList.clear();
        selected = -1;
    }
    void addMessageEntries(const MessageEntries& entries) override
    {
        messageList += entries.toStringList();
    }
    void selectFirstMessage() override { selected = messageList.isEmpty() ? -1 : 0; }
    QString selectedMessageEntry() const override
    {
        return selected >= 0 && selected < messageList.size() ? messageList.at(selected)
                                                              : QString();
    }

    void setWindowTitle(const QString& text) override { title = text; }
    void showConnectionState(const QString& state, const QString& protection) override
    {
        sessionState = state;
        connectionProtection = protection;
    }
    void showMarkedForDeletion(qint64 count) override { markedForDeletion = count; }
    void setMenuCommandAvailable(CommandId command, bool available, const QString& why) override
    {
        menuAvailable[command] = available;
        menuWhy[command] = why;
        if (command == CommandId::Apop) {
            apopAvailable = available;
            apopUnavailableWhy = why;
        }
    }

    // The buttons that are enabled, in CommandButton order.
    QList<CommandButton> enabledButtons() const
    {
        QList<CommandButton> out;
        for (auto it = buttons.cbegin(); it != buttons.cend(); ++it)
            if (it.value())
                out.append(it.key());
        return out;
    }

    QString user;
    QString password;
    QString serverBox;
    bool help = true;
    bool checkAuto = false;
    bool optTxt = true;
    bool passwordMasked = true;
    Security security = Security::None;
    bool openInWindow = false;
    bool piecesShown = false;
    QString sessionState;
    QString connectionProtection;
    qint64 markedForDeletion = 0;
    bool apopAvailable = false;
    QString apopUnavailableWhy;
    QMap<CommandId, bool> menuAvailable; // CAPA, STLS, APOP and AUTH's of the コマンド menu
    QMap<CommandId, QString> menuWhy;    // ... and why one is not
    QMap<CommandButton, bool> buttons;
    QString transcript;
    // Where each run of received text begins in the transcript, and its piece.
    struct Received {
        qsizetype at;
        qint64 piece;
        qint64 octets;
    };
    QList<Received> received;
    bool caretAtEnd = true;
    int scrolls = 0;
    QStringList messageList;
    int selected = -1;
    QString title = QStringLiteral("Quillon ～Orvanta～");
};

#pragma once

#include "record/SessionRecord.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class ClientSocket;
class TlsContext;

// --script FILE: a record of Quillon's, or a scenario written by hand in its format
// (docs/record-format.md), which every connection plays from the start: the server's
// pieces are sent, the client's lines are waited for and compared, and the directives
// pause, cut the pieces, close and reset.
std::optional<SessionRecord> loadScript(const QString& path, QString* error);

// One client's connection, played by the script.
class ScriptConnection : public QObject {
    Q_OBJECT
public:
    // Two server pieces in a row go out at least this far apart, so that they arrive as two,
    // and at most MaxGapMs apart however long the record waited.
    static constexpr int MinGapMs = 50;
    static constexpr int MaxGapMs = 5000;
    // What is kept of the client's input while no line ends in it.
    static constexpr qsizetype InputLimit = 64 * 1024;

    ScriptConnection(int id, qintptr descriptor, std::shared_ptr<const SessionRecord> script,
                     const TlsContext* tls, int idleMs, std::function<void(const QString&)> sink,
                     QObject* parent);
    ~ScriptConnection() override;

signals:
    void closed();

private:
    // Plays lines until one has to wait: for the client, a timer or the handshake.
    void play();
    // The client's next line, when a whole one has come; nullopt otherwise.
    std::optional<QByteArray> takeLine();
    void send(const QByteArray& bytes);
    void waitFor(int ms);
    void finish(const QString& why);
    void log(const QString& text) const;

    int id_;
    ClientSocket* socket_;
    std::shared_ptr<const SessionRecord> script_;
    const TlsContext* tls_;
    std::function<void(const QString&)> log_;
    qsizetype next_ = 0;     // the entry to play next
    int cut_ = 0;            // the server's pieces in writes of this many octets; 0: whole
    QByteArray pending_;     // of a piece being cut, what is still to go
    qint64 lastSentMs_ = -1; // the record's time of the last server piece sent
    bool gapWaited_ = false; // ... and the gap before the next has passed
    bool handshaking_ = false;
    bool closing_ = false;
    bool done_ = false;
    QByteArray input_; // what the client sent and no expected line has taken yet
    QTimer wait_;
    QTimer idle_;
};

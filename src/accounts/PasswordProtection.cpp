#include "accounts/PasswordProtection.h"

#include "accounts/IniFile.h"
#include "accounts/RegularFile.h"
#include "common/Cp932.h"
#include "common/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Marks the protected form: secretbox, random nonce, plaintext padded to one fixed size.
constexpr char prefix[] = "qs1:";
constexpr qsizetype prefixBytes = sizeof(prefix) - 1;

// Base64 turns 3 bytes into 4 characters; what is left of a value after the prefix decides
// how many bytes nonce, authenticator and padded plaintext may take together.
constexpr qsizetype rawBytes = (ini::MaxValueBytes - prefixBytes) / 4 * 3;
constexpr qsizetype paddedBytes =
    rawBytes - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
// Every password is padded to paddedBytes so that the stored form does not tell its length;
// padding always adds at least one byte.
constexpr qsizetype maxPlainBytes = paddedBytes - 1;
static_assert(maxPlainBytes > 64, "the protected form leaves room for real passwords");

// Wipes key and plaintext copies when they go out of scope.
class SecretBytes {
public:
    explicit SecretBytes(qsizetype size) : bytes_(size, '\0') {}
    ~SecretBytes() { sodium_memzero(bytes_.data(), static_cast<size_t>(bytes_.size())); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
    const unsigned char* data() const
    {
        return reinterpret_cast<const unsigned char*>(bytes_.data());
    }
    qsizetype size() const { return bytes_.size(); }

private:
    QByteArray bytes_;
};

enum class KeyFault {
    None,
    Missing,
    Directory,
    NotRegular,
    Unreadable,
    OtherOwner,
    OpenToOthers,
    Empty,
    WrongSize,
};

struct KeyFile {
    KeyFault fault = KeyFault::None;
    struct stat info {}; // valid when the file could be opened
};

// Refuses a key that others may read or that belongs to someone else, as ssh refuses such a
// private key: whoever can read it can read every stored password.
KeyFile readKey(const QString& path, SecretBytes& key)
{
    RegularFile file = RegularFile::read(path, key.size() + 1);
    KeyFile result;
    result.info = file.info;
    const qsizetype size = file.content.size();
    switch (file.status) {
    case RegularFile::Missing:
        result.fault = KeyFault::Missing;
        break;
    case RegularFile::Directory:
        result.fault = KeyFault::Directory;
        break;
    case RegularFile::NotRegular:
        result.fault = KeyFault::NotRegular;
        break;
    case RegularFile::Unreadable:
        result.fault = KeyFault::Unreadable;
        break;
    case RegularFile::Read:
        if (file.info.st_uid != ::geteuid())
            result.fault = KeyFault::OtherOwner;
        else if (file.info.st_mode & 077)
            result.fault = KeyFault::OpenToOthers;
        else if (size == 0)
            result.fault = KeyFault::Empty;
        else if (size != key.size())
            result.fault = KeyFault::WrongSize;
        else
            memcpy(key.data(), file.content.constData(), static_cast<size_t>(key.size()));
        break;
    }
    sodium_memzero(file.content.data(), static_cast<size_t>(file.content.size()));
    return result;
}

// Makes a new random key file, mode 0600 from the start. The key is written whole to a
// temporary file and then placed only where no key is, so that a crash never leaves a short
// key and a key made at the same moment by another instance is never replaced.
bool createKey(const QString& path)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(dir)) {
        if (!QDir().mkpath(dir))
            return false;
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    SecretBytes key(crypto_secretbox_KEYBYTES);
    crypto_secretbox_keygen(key.data());

    FileReplacement file(path, 0600, FileReplacement::Existing::Keep);
    file.write(QByteArrayView(reinterpret_cast<const char*>(key.data()), key.size()));
    // A key made at the same moment by another instance is the one both then use.
    return file.commit() || file.error() == EEXIST;
}

} // namespace

PasswordProtector::PasswordProtector(QString keyPath) : keyPath_(std::move(keyPath)) {}

QString PasswordProtector::defaultKeyPath()
{
    // Relative values of XDG_CONFIG_HOME are to be ignored (XDG Base Directory).
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + u"/.config"_s;
    return config + u"/quillon/key"_s;
}

bool PasswordProtector::isProtected(const QString& stored)
{
    return stored.startsWith(QLatin1String(prefix));
}

QString PasswordProtector::unreadableMessage() const
{
    SecretBytes key(crypto_secretbox_KEYBYTES);
    const KeyFile file = readKey(keyPath_, key);
    const QString& path = keyPath_;
    const QString word = shellWord(keyPath_);
    const QString emptied = u"読み出せなかったパスワードは空欄にしています。"_s;
    const QString restore =
        u"元の鍵ファイルに戻してから起動し直すか、元の鍵がなければ「%1」を"
        u"取り除いてから、パスワードを入力し直して保存してください。"_s.arg(path);
    switch (file.fault) {
    case KeyFault::Missing:
        return u"パスワードの鍵ファイル「%1」が見つかりません。"_s.arg(path) + emptied +
               u"鍵ファイルを元の場所に戻して起動し直すか、パスワードを入力し直して保存してくだ"
               u"さい。"_s;
    case KeyFault::Directory:
        return u"パスワードの鍵ファイル「%1」はフォルダになっています。"_s.arg(path) + emptied +
               restore;
    case KeyFault::NotRegular:
        return u"パスワードの鍵ファイル「%1」は通常のファイルではないため使いません。"_s.arg(path) +
               emptied + restore;
    case KeyFault::Unreadable:
        return u"パスワードの鍵ファイル「%1」を読み込めません。"_s.arg(path) + emptied +
               u"読み取りの権限を確かめてから起動し直してください。"_s;
    case KeyFault::OtherOwner:
        return u"パスワードの鍵ファイル「%1」は、ほかのユーザ（%2）の持ち物になっているため使いませ"
               u"ん。"_s.arg(path, userName(file.info.st_uid)) +
               emptied +
               u"「sudo chown %1 %2」で直してから起動し直してください。"_s.arg(
                   shellWord(userName(::geteuid())), word);
    case KeyFault::OpenToOthers:
        return u"パスワードの鍵ファイル「%1」は、ほかのユーザにも読み書きを許す設定（%2）になってい"
               u"るため使いません。"_s.arg(
                   path, QString::number(file.info.st_mode & 07777, 8).rightJustified(4, u'0')) +
               emptied + u"「chmod 600 %1」で直してから起動し直してください。"_s.arg(word);
    case KeyFault::Empty:
        return u"パスワードの鍵ファイル「%1」は空です。"_s.arg(path) + emptied + restore;
    case KeyFault::WrongSize:
        return u"パスワードの鍵ファイル「%1」は大きさが正しくありません（%2バイト、鍵は%3バイトで"
               u"す）。"_s.arg(path)
                   .arg(qint64(file.info.st_size))
                   .arg(key.size()) +
               emptied + restore;
    case KeyFault::None:
        break;
    }
    return u"保存されているパスワードは、鍵ファイル「%1」の鍵では読み出せません（別の鍵で保存され"
           u"たか、POP3.INIの値が壊れています）。"_s.arg(path) +
           emptied + u"パスワードを入力し直して保存してください。"_s;
}

int PasswordProtector::maxPasswordBytes()
{
    return static_cast<int>(maxPlainBytes);
}

std::optional<QString> PasswordProtector::protect(const QString& plain) const
{
    if (plain.isEmpty())
        return QString(); // nothing to hide, and no key needed for it
    QByteArray encoded = cp932::encode(plain);
    if (encoded.size() > maxPlainBytes) {
        sodium_memzero(encoded.data(), static_cast<size_t>(encoded.size()));
        return std::nullopt;
    }
    SecretBytes padded(paddedBytes);
    memcpy(padded.data(), encoded.constData(), static_cast<size_t>(encoded.size()));
    const qsizetype plainSize = encoded.size();
    sodium_memzero(encoded.data(), static_cast<size_t>(encoded.size()));

    SecretBytes key(crypto_secretbox_KEYBYTES);
    if (sodium_init() < 0)
        return std::nullopt;
    // Only a missing key is made; one that is there and cannot be used is never replaced.
    const KeyFault fault = readKey(keyPath_, key).fault;
    if (fault != KeyFault::None && !(fault == KeyFault::Missing && createKey(keyPath_) &&
                                     readKey(keyPath_, key).fault == KeyFault::None))
        return std::nullopt;

    size_t paddedSize = 0;
    if (sodium_pad(&paddedSize, padded.data(), static_cast<size_t>(plainSize),
                   static_cast<size_t>(paddedBytes), static_cast<size_t>(paddedBytes)) != 0)
        return std::nullopt;

    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + paddedSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, padded.data(), paddedSize, nonce,
                              key.data()) != 0)
        return std::nullopt;
    return QLatin1String(prefix) + QString::fromLatin1(box.toBase64());
}

QString PasswordProtector::reveal(const QString& stored) const
{
    if (!isProtected(stored))
        return stored;
    const auto decoded = QByteArray::fromBase64Encoding(stored.sliced(prefixBytes).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (!decoded || decoded.decoded.size() <= overhead)
        return QString();
    const QByteArray& box = decoded.decoded;

    SecretBytes key(crypto_secretbox_KEYBYTES);
    if (sodium_init() < 0 || readKey(keyPath_, key).fault != KeyFault::None)
        return QString();
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    SecretBytes padded(box.size() - overhead);
    if (crypto_secretbox_open_easy(
            padded.data(), nonce + crypto_secretbox_NONCEBYTES,
            static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES), nonce,
            key.data()) != 0)
        return QString();
    size_t plainSize = 0;
    if (sodium_unpad(&plainSize, padded.data(), static_cast<size_t>(padded.size()),
                     static_cast<size_t>(paddedBytes)) != 0)
        return QString();
    return cp932::decode(QByteArrayView(reinterpret_cast<const char*>(padded.data()),
                                        static_cast<qsizetype>(plainSize)));
}

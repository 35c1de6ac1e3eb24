#include "ui/QtCertificateBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QString bulleted(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines)
        out.append(u"・"_s + line);
    return out.join(u'\n');
}

} // namespace

bool QtCertificateBoxes::askTrust(const Notice& notice)
{
    QMessageBox box(QMessageBox::Warning, u"Quillon"_s,
                    u"サーバ「%1」の証明書を確かめられませんでした。"_s.arg(notice.server),
                    QMessageBox::NoButton, QApplication::activeWindow());
    box.setInformativeText(
        bulleted(notice.problems) + u"\n\n"_s + notice.certificate +
        u"\n\n信頼すると、このサーバがこの証明書を見せる限り、次からは尋ねずに接続します"
        u"（「%1」に記録します）。分からないときは「接続しない」を選んでください。"_s.arg(
            notice.trustedServers));
    QPushButton* refuse = box.addButton(u"接続しない"_s, QMessageBox::RejectRole);
    refuse->setObjectName(u"refuse"_s);
    QPushButton* trust = box.addButton(u"この証明書を信頼して接続"_s, QMessageBox::AcceptRole);
    trust->setObjectName(u"trust"_s);
    // A careless Enter or Esc must never let an unverified server through.
    box.setDefaultButton(refuse);
    box.setEscapeButton(refuse);
    box.exec();
    return box.clickedButton() == trust;
}

void QtCertificateBoxes::tellChanged(const Notice& notice, const QString& trusted,
                                     const QString& presented)
{
    QMessageBox box(QMessageBox::Critical, u"Quillon"_s,
                    u"サーバ「%1」の証明書が、前に信頼したものと変わっているため、接続しません"
                    u"でした。"_s.arg(notice.server),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setInformativeText(
        u"前に信頼した証明書の指紋：\n%1\n今回の証明書の指紋：\n%2\n\n"_s.arg(trusted, presented) +
        notice.certificate +
        u"\n\n別のサーバが成りすましているおそれがあります。サーバの管理者が証明書を"
        u"替えたと確かめられたときは、「%1」からこのサーバの行を消してから、もう一度"
        u"接続してください。"_s.arg(notice.trustedServers));
    box.exec();
}

void QtCertificateBoxes::showChain(const QString& description)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(u"証明書"_s);
    auto* text = new QPlainTextEdit(description, &dialog);
    text->setObjectName(u"chain"_s);
    text->setReadOnly(true);
    text->setAccessibleName(u"証明書の内容"_s);
    // A fingerprint is one long word: broken where the line ends, never scrolled sideways.
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* close = buttons->addButton(u"閉じる"_s, QDialogButtonBox::RejectRole);
    close->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(text);
    layout->addWidget(buttons);
    dialog.resize(640, 400);
    dialog.exec();
}

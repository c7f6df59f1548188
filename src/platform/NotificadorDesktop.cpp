/*
 * Shows loss, return and degradation alarms as desktop notifications over the session D-Bus. The
 * three Notificar methods build a title and an escaped body and end in Mostrar, which looks for
 * the bus at first use and sends without waiting for the server. The id in a reply is picked up by
 * a later Mostrar and sent back, so a new notification replaces the last one instead of piling up.
 * When switched off or without a bus, an alarm is dropped silently.
 */
#include "platform/NotificadorDesktop.h"

#include "core/mensagens/Notificacao.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString Servico = QStringLiteral("org.freedesktop.Notifications");
const QString Caminho = QStringLiteral("/org/freedesktop/Notifications");

// Servers that take markup in the body would read a "<" or "&" of the
// description as the start of a tag.
QString SemMarcacao(QString XTexto)
{
    // The ampersand goes first: replaced after "<", it would turn "&lt;" into "&amp;lt;".
    return XTexto.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
}

} // namespace

TNotificadorDesktop::TNotificadorDesktop(bool XLigado) : FLigado(XLigado) {}

TNotificadorDesktop::~TNotificadorDesktop() = default;

QString TNotificadorDesktop::Corpo(const QString &XEndereco, const QString &XDescricao, const QDateTime &XQuando,
                                  const QString &XCausa)
{
    QString TmpCorpo = QStringLiteral("Cinco ciclos seguidos sem resposta de %1 (%2).")
                           .arg(TextoDestino(XEndereco, XDescricao),
                                XQuando.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")));
    // A cause "tempo esgotado" becomes a second line, "Tempo esgotado."; the escape at the end
    // covers it too.
    if (!XCausa.isEmpty())
        TmpCorpo += u'\n' + XCausa.left(1).toUpper() + XCausa.mid(1) + u'.';
    return SemMarcacao(TmpCorpo);
}

void TNotificadorDesktop::Notificar(const QString &XEndereco, const QString &XDescricao, const QDateTime &XQuando,
                                   const QString &XCausa)
{
    Mostrar(MensagemPerda, Corpo(XEndereco, XDescricao, XQuando, XCausa), 2, // critical
            QStringLiteral("network.disconnected"));
}

void TNotificadorDesktop::NotificarRetorno(const QString &XEndereco, const QString &XDescricao, const QString &XTexto)
{
    Mostrar(QStringLiteral("Conexão restabelecida"),
            SemMarcacao(QStringLiteral("%1: %2.").arg(TextoDestino(XEndereco, XDescricao), XTexto)), 1,
            QStringLiteral("network.connected"));
}

void TNotificadorDesktop::NotificarDegradacao(const QString &XEndereco, const QString &XDescricao, const QString &XTexto,
                                            bool XNormalizada)
{
    Mostrar(XNormalizada ? QStringLiteral("Conexão normalizada") : QStringLiteral("Conexão degradada"),
            SemMarcacao(QStringLiteral("%1: %2.").arg(TextoDestino(XEndereco, XDescricao), XTexto)), 1,
            QStringLiteral("network"));
}

void TNotificadorDesktop::Mostrar(const QString &XResumo, const QString &XCorpo, uchar XUrgencia,
                               const QString &XCategoria)
{
    if (!FLigado)
        return;
    // The bus only at the first alarm: start-up never waits for it.
    if (!FBarramentoTentado) {
        // Set whatever the answer turns out to be, so a session without a bus is asked only once
        // and this object stays silent from then on.
        FBarramentoTentado = true;
        FBarramento = QDBusConnection::sessionBus().isConnected();
    }
    if (!FBarramento)
        return;

    // The reply to the last one has long arrived (alarms are cycles apart);
    // one still missing, or an error (no server), leaves the id as it was.
    if (FUltima && FUltima->isFinished()) {
        // Read only once finished, since taking the value of a pending reply would block.
        const QDBusPendingReply<uint> TmpResposta = *FUltima;
        if (TmpResposta.isValid())
            FId = TmpResposta.value();
        FUltima.reset();
    }

    QDBusMessage TmpMsg = QDBusMessage::createMethodCall(Servico, Caminho, Servico, QStringLiteral("Notify"));
    // The urgency hint must travel as a D-Bus byte, hence a uchar in the QVariant and not an int.
    const QVariantMap TmpDicas{{QStringLiteral("urgency"), QVariant::fromValue(XUrgencia)},
                               {QStringLiteral("category"), XCategoria},
                               {QStringLiteral("desktop-entry"), QStringLiteral("velmora")}};
    // Order and types follow the Notify signature: FId is the notification to replace, the empty
    // list means no buttons, and -1 leaves the display time to the server.
    TmpMsg << QStringLiteral("Velmora") << FId << QStringLiteral("velmora") << XResumo << XCorpo << QStringList()
           << TmpDicas << int(-1);
    FUltima = std::make_unique<QDBusPendingCall>(QDBusConnection::sessionBus().asyncCall(TmpMsg));
}

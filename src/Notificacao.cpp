/*
 * Composes the text of a notification from values its caller passes in, one labelled line per
 * fact, and gives the computer's name with only its first letter in upper case.
 */
#include "Notificacao.h"

#include "platform/MachineName.h"

QString CapitalizarNome(const QString &XNome)
{
    if (XNome.isEmpty())
        return XNome;
    return XNome.left(1).toUpper() + XNome.mid(1).toLower();
}

QString NomeDaMaquina()
{
    return CapitalizarNome(NomeDoComputador());
}

QString TextoNotificacao(const QString &XTitulo, const QDateTime &XAgora, const QString &XMaquina,
                         const QString &XEndereco, const QString &XDescricao, const QString &XMsg)
{
    QString TmpMsg = XTitulo;
    TmpMsg += FimLinha + QStringLiteral("Data/Horas: ") + XAgora.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    TmpMsg += FimLinha + QStringLiteral("Máquina: ") + XMaquina;
    TmpMsg += FimLinha + QStringLiteral("Endereço: ") + XEndereco;
    // A description of blanks alone counts as none, so no empty brackets follow the address.
    if (!XDescricao.trimmed().isEmpty())
        TmpMsg += QStringLiteral(" [") + XDescricao + u']';
    TmpMsg += FimLinha + QStringLiteral("Mensagem: ") + XMsg;
    return TmpMsg;
}

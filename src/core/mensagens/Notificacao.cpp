/*
 * Composes the text of a notification from its parts, one labelled line after another; the
 * machine's name comes from a function set in Servicos and is recased on the way.
 */
#include "core/mensagens/Notificacao.h"

#include "core/Servicos.h"

QString CapitalizarNome(const QString &XNome)
{
    if (XNome.isEmpty())
        return XNome;
    return XNome.left(1).toUpper() + XNome.mid(1).toLower();
}

QString NomeDaMaquina()
{
    // The function may be unset; the name is then empty and its line keeps only the label.
    const auto &TmpNome = Servicos().FNomeMaquina;
    return CapitalizarNome(TmpNome ? TmpNome() : QString());
}

QString TextoDestino(const QString &XEndereco, const QString &XDescricao)
{
    // Trimmed only for the test: " sala " is shown as "[ sala ]".
    if (XDescricao.trimmed().isEmpty())
        return XEndereco;
    return XEndereco + QStringLiteral(" [") + XDescricao + u']';
}

QString TextoNotificacao(const QString &XTitulo, const QDateTime &XAgora, const QString &XMaquina,
                         const QString &XEndereco, const QString &XDescricao, const QString &XMsg)
{
    QString TmpMsg = XTitulo;
    TmpMsg += FimLinha + QStringLiteral("Data/Horas: ") + XAgora.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    TmpMsg += FimLinha + QStringLiteral("Máquina: ") + XMaquina;
    TmpMsg += FimLinha + QStringLiteral("Endereço: ") + TextoDestino(XEndereco, XDescricao);
    TmpMsg += FimLinha + QStringLiteral("Mensagem: ") + XMsg;
    return TmpMsg;
}

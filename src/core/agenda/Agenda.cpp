/*
 * Keeps a window's address book as two lists: the entries as edited, and a copy of them as last
 * read or written. Edits touch only the first; a save hands both to the merge, which reads the
 * difference as this window's changes. Loading comes first, since that copy is where the merge
 * starts from.
 */
#include "core/agenda/Agenda.h"

#include "core/agenda/Enderecos.h"
#include "core/resolucao/Nomes.h"

#include <QDir>
#include <QFileInfo>

bool TAgenda::Carregar(QString &XErro)
{
    QString TmpErro;
    if (!CarregarEnderecos(FArquivo, FEntradas, TmpErro)) {
        FGravar = false;
        XErro = QStringLiteral("Endereços não carregados: %1. O arquivo não será alterado.").arg(TmpErro);
        return false;
    }
    FGravadas = FEntradas;
    return true;
}

bool TAgenda::Acrescentar(const QString &XEndereco, const QString &XDescricao)
{
    QString TmpNormal;
    const TTipoAlvo TmpTipo = TipoDoAlvo(XEndereco, &TmpNormal);
    if (TmpTipo == TTipoAlvo::Invalido)
        return false;
    // An IPv4 address is kept as typed, as it always was.
    const QString TmpEntrada = EntradaEndereco(TmpTipo == TTipoAlvo::IPv4 ? XEndereco : TmpNormal, XDescricao);
    if (ContemEntrada(FEntradas, TmpEntrada))
        return false;
    FEntradas.append(TmpEntrada);
    return true;
}

bool TAgenda::Remover(const QString &XEntrada)
{
    return FEntradas.removeIf([&XEntrada](const QString &E) { return E.compare(XEntrada, Qt::CaseInsensitive) == 0; }) >
           0;
}

bool TAgenda::Salvar(QString &XErro)
{
    if (!FGravar || FEntradas == FGravadas)
        return true;
    QDir().mkpath(QFileInfo(FArquivo).absolutePath()); // an installed copy's first save
    QString TmpErro;
    // On success both lists come back as the merged book, so a second save with no edit between
    // stops at the comparison above.
    if (!SalvarEnderecosMesclando(FArquivo, FGravadas, FEntradas, TmpErro)) {
        XErro = QStringLiteral("Endereços não gravados: %1").arg(TmpErro);
        return false;
    }
    return true;
}

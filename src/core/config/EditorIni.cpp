#include "core/config/EditorIni.h"

#include "core/config/SintaxeIni.h"

#include <QStringList>

namespace {

bool Branco(char C)
{
    return C == ' ' || C == '\t';
}

qsizetype InicioBom(const QByteArray &XDados)
{
    return XDados.startsWith("\xEF\xBB\xBF") ? 3 : 0;
}

// Where the physical line holding XPos begins.
qsizetype InicioDaLinha(const QByteArray &XDados, qsizetype XPos)
{
    const qsizetype TmpMin = InicioBom(XDados);
    while (XPos > TmpMin && XDados[XPos - 1] != '\n' && XDados[XPos - 1] != '\r')
        --XPos;
    return XPos;
}

// Past the line break at XPos ("\r\n" is one), if there is one.
qsizetype DepoisDaQuebra(const QByteArray &XDados, qsizetype XPos)
{
    if (XPos < XDados.size() && XDados[XPos] == '\r')
        ++XPos;
    else if (XPos < XDados.size() && XDados[XPos] == '\n')
        return XPos + 1;
    else
        return XPos;
    if (XPos < XDados.size() && XDados[XPos] == '\n')
        ++XPos;
    return XPos;
}

// The physical lines of L, its break included: a line QSettings ended at
// ";" goes on with the comment.
qsizetype FimFisico(const QByteArray &XDados, const TLinhaIni &L)
{
    return DepoisDaQuebra(XDados, FimDaLinha(XDados, L.FFim));
}

// The file's own line break, "\n" for a file without one.
QByteArray Quebra(const QByteArray &XDados)
{
    const qsizetype N = XDados.indexOf('\n');
    return N > 0 && XDados[N - 1] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

bool TerminaLinha(const QByteArray &XDados)
{
    return XDados.size() == InicioBom(XDados) || XDados.endsWith('\n') || XDados.endsWith('\r');
}

void Remover(QByteArray &XDados, const QString &XChave)
{
    const QList<TLinhaIni> TmpLinhas = LinhasIni(XDados);
    for (auto It = TmpLinhas.crbegin(); It != TmpLinhas.crend(); ++It) {
        if (It->FChave != XChave)
            continue;
        const qsizetype TmpDe = InicioDaLinha(XDados, It->FInicio);
        XDados.remove(TmpDe, FimFisico(XDados, *It) - TmpDe);
    }
}

// XValor in place of the value of L as LerTexto reads it (up to a comment);
// the blanks around it and the comment stay.
void Substituir(QByteArray &XDados, const TLinhaIni &L, const QByteArray &XValor)
{
    qsizetype TmpFimValor = 0;
    ValorIni(XDados, L.FIgual + 1, FimDaLinha(XDados, L.FFim), true, &TmpFimValor);
    qsizetype TmpDe = L.FIgual + 1;
    while (TmpDe < TmpFimValor && Branco(XDados[TmpDe]))
        ++TmpDe;
    qsizetype TmpAte = TmpFimValor;
    while (TmpAte > TmpDe && Branco(XDados[TmpAte - 1]))
        --TmpAte;
    if (TmpDe == TmpAte) // "Chave=      ; comment": the value goes next to "="
        TmpDe = TmpAte = L.FIgual + 1;
    QByteArray TmpNovo = XValor;
    // A ";" right after a value would join it ("a;b"), not begin a comment.
    if (TmpAte < XDados.size() && XDados[TmpAte] == ';')
        TmpNovo += ' ';
    XDados.replace(TmpDe, TmpAte - TmpDe, TmpNovo);
}

void Acrescentar(QByteArray &XDados, const QString &XGrupo, const QString &XNome, const QByteArray &XValor)
{
    const QList<TLinhaIni> TmpLinhas = LinhasIni(XDados);
    const QByteArray TmpQuebra = Quebra(XDados);
    const QByteArray TmpLinha = EscreverNomeIni(XNome) + '=' + XValor + TmpQuebra;

    // The last block of the group: the keys before any group line are General's.
    const QString TmpPrefixo = XGrupo.isEmpty() ? QString() : XGrupo + u'/';
    qsizetype TmpBloco = XGrupo.isEmpty() ? -1 : -2;
    for (qsizetype I = 0; I < TmpLinhas.size(); ++I)
        if (TmpLinhas[I].FIgual < 0 && TmpLinhas[I].FGrupo == TmpPrefixo)
            TmpBloco = I;
    if (TmpBloco == -2) {
        QByteArray TmpNovo;
        if (!TerminaLinha(XDados))
            TmpNovo += TmpQuebra;
        if (XDados.size() > InicioBom(XDados) && !XDados.endsWith("\n\n") && !XDados.endsWith("\r\n\r\n") &&
            !XDados.endsWith("\r\r"))
            TmpNovo += TmpQuebra;
        const QByteArray TmpNome = EscreverNomeIni(XGrupo);
        TmpNovo += (TmpNome.compare("general", Qt::CaseInsensitive) == 0 ? "[%" + TmpNome : '[' + TmpNome) + ']' +
                   TmpQuebra + TmpLinha;
        XDados += TmpNovo;
        return;
    }
    qsizetype TmpPos = InicioBom(XDados);
    if (TmpBloco >= 0)
        TmpPos = FimFisico(XDados, TmpLinhas[TmpBloco]);
    for (qsizetype I = TmpBloco + 1; I < TmpLinhas.size() && TmpLinhas[I].FIgual >= 0; ++I)
        TmpPos = FimFisico(XDados, TmpLinhas[I]);
    const bool TmpSemQuebra =
        TmpPos > InicioBom(XDados) && XDados[TmpPos - 1] != '\n' && XDados[TmpPos - 1] != '\r';
    XDados.insert(TmpPos, TmpSemQuebra ? TmpQuebra + TmpLinha : TmpLinha);
}

} // namespace

QByteArray EditarIni(const QByteArray &XDados, const QList<QPair<QString, QString>> &XValores)
{
    QByteArray TmpDados = XDados;
    for (const auto &[TmpChaveDada, TmpValor] : XValores) {
        // As QSettings takes a key: no empty parts.
        const QString TmpChave = TmpChaveDada.split(u'/', Qt::SkipEmptyParts).join(u'/');
        if (TmpChave.isEmpty())
            continue;
        if (TmpValor.isEmpty()) {
            Remover(TmpDados, TmpChave);
            continue;
        }
        const QByteArray TmpTexto = EscreverValorIni(TmpValor);
        const QList<TLinhaIni> TmpLinhas = LinhasIni(TmpDados);
        qsizetype TmpUltima = -1;
        for (qsizetype I = 0; I < TmpLinhas.size(); ++I)
            if (TmpLinhas[I].FChave == TmpChave)
                TmpUltima = I;
        if (TmpUltima >= 0) {
            Substituir(TmpDados, TmpLinhas[TmpUltima], TmpTexto);
            continue;
        }
        const qsizetype TmpBarra = TmpChave.indexOf(u'/');
        Acrescentar(TmpDados, TmpBarra < 0 ? QString() : TmpChave.left(TmpBarra), TmpChave.mid(TmpBarra + 1),
                    TmpTexto);
    }
    return TmpDados;
}

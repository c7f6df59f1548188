/*
 * Reads, merges and writes the address book as lines of text, and builds and splits the entries on
 * them. A merging save takes the lock, loads the file again, replays this window's additions and
 * removals on it and writes the result if it differs. A failure on the way returns false before
 * the caller's lists are changed. Entries are compared whole, address and description together, so
 * a changed description is a removal plus an addition.
 */
#include "core/agenda/Enderecos.h"
#include "core/comum/ArquivoCompartilhado.h"
#include "core/config/Configuracao.h"
#include "core/monitor/IPUtils.h"

#include <QFile>
#include <QStringDecoder>

bool CarregarEnderecos(const QString &XArquivo, QStringList &XLista, QString &XErro)
{
    std::string TmpBytes;
    int TmpErrno = 0;
    switch (LerArquivoComum(QFile::encodeName(XArquivo).toStdString(), size_t(TamanhoMaximoEnderecos), &TmpBytes,
                            &TmpErrno)) {
    case TArquivoComum::Lido:
        break;
    // No file is no failure: XLista is left as it came, so the caller passes an empty one to get
    // an empty book.
    case TArquivoComum::Ausente:
        return true;
    case TArquivoComum::Pasta:
        XErro = QStringLiteral("%1 é uma pasta, não um arquivo").arg(XArquivo);
        return false;
    case TArquivoComum::Especial:
        XErro = QStringLiteral("%1 não é um arquivo comum").arg(XArquivo);
        return false;
    case TArquivoComum::Grande:
        XErro = QStringLiteral("%1 é grande demais (mais de %2 bytes)").arg(XArquivo).arg(TamanhoMaximoEnderecos);
        return false;
    case TArquivoComum::Erro:
        XErro = QStringLiteral("não foi possível ler %1: %2").arg(XArquivo, qt_error_string(TmpErrno));
        return false;
    }

    // The first BOM is kept by the decoder, so that all of them are dropped below.
    QStringDecoder Decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString Texto = Decoder.decode(QByteArrayView(TmpBytes.data(), qsizetype(TmpBytes.size())));
    // Bad bytes let through would become replacement characters, and the next save would write
    // those over the original text.
    if (Decoder.hasError()) {
        XErro = QStringLiteral("%1 não está em UTF-8").arg(XArquivo);
        return false;
    }
    // Editors that add a BOM each time they save leave several.
    qsizetype TmpBoms = 0;
    while (TmpBoms < Texto.size() && Texto[TmpBoms] == QChar(0xFEFF))
        ++TmpBoms;
    Texto.remove(0, TmpBoms);

    // Two entries, each with its line feed, split into three parts, the last one empty; an empty
    // file gives one empty part. Only one is dropped, so further blank lines stay as entries.
    QStringList Linhas = Texto.split(u'\n');
    if (!Linhas.isEmpty() && Linhas.last().isEmpty())
        Linhas.removeLast(); // the line end of the last entry
    for (QString &Linha : Linhas) {
        // A file copied from Windows, maybe more than once ("\r\r\n").
        qsizetype TmpFim = Linha.size();
        while (TmpFim > 0 && Linha[TmpFim - 1] == u'\r')
            --TmpFim;
        Linha.truncate(TmpFim);
    }
    XLista = Linhas;
    return true;
}

bool SalvarEnderecos(const QString &XArquivo, const QStringList &XLista, QString &XErro)
{
    QByteArray Bytes;
    for (const QString &Entrada : XLista) {
        Bytes += Entrada.toUtf8();
        Bytes += '\n';
        if (Bytes.size() > TamanhoMaximoEnderecos) {
            // A book we would refuse at the next start is not written: the old one stays.
            XErro = QStringLiteral("%1 ficaria grande demais (mais de %2 bytes); o arquivo anterior foi mantido")
                        .arg(XArquivo)
                        .arg(TamanhoMaximoEnderecos);
            return false;
        }
    }
    // A name that leads to a FIFO or a device is not replaced: the save would
    // put a file in the device's place.
    switch (LerArquivoComum(QFile::encodeName(XArquivo).toStdString(), 0, nullptr)) {
    case TArquivoComum::Pasta:
        XErro = QStringLiteral("não foi possível gravar %1: é uma pasta").arg(XArquivo);
        return false;
    case TArquivoComum::Especial:
        XErro = QStringLiteral("não foi possível gravar %1: não é um arquivo comum").arg(XArquivo);
        return false;
    // Only the kind of file mattered here; a missing one, or one over the zero limit passed above,
    // goes on to the write.
    default:
        break;
    }
    return GravarArquivo(XArquivo, Bytes, &XErro);
}

QStringList MesclarEnderecos(const QStringList &XArquivo, const QStringList &XBase, const QStringList &XNossa)
{
    // With A and B in XBase, A, B and C in the file and B and D in XNossa, the result is B, C, D:
    // A was removed here, C was added elsewhere, D was added here. The file's order comes first,
    // and the first spelling of an entry wins.
    QStringList TmpLista;
    for (const QString &E : XArquivo) {
        const bool TmpRemovida = ContemEntrada(XBase, E) && !ContemEntrada(XNossa, E);
        if (!TmpRemovida && !ContemEntrada(TmpLista, E))
            TmpLista << E;
    }
    for (const QString &E : XNossa) {
        if (!ContemEntrada(XBase, E) && !ContemEntrada(TmpLista, E))
            TmpLista << E;
    }
    return TmpLista;
}

bool SalvarEnderecosMesclando(const QString &XArquivo, QStringList &XBase, QStringList &XNossa, QString &XErro)
{
    // Taken before the read and held past the write: otherwise another window's save could land
    // between the two and be lost. The lock has a file of its own because a save replaces the
    // book's.
    TTravaArquivo TmpTrava(XArquivo + QStringLiteral(".trava"));
    const TTravado TmpTravado(TmpTrava);
    QStringList TmpArquivo;
    if (!CarregarEnderecos(XArquivo, TmpArquivo, XErro))
        return false;
    const QStringList TmpLista = MesclarEnderecos(TmpArquivo, XBase, XNossa);
    if (TmpLista != TmpArquivo && !SalvarEnderecos(XArquivo, TmpLista, XErro))
        return false;
    XBase = TmpLista;
    XNossa = TmpLista;
    return true;
}

QString EntradaEndereco(const QString &XEndereco, const QString &XDescricao)
{
    // An IPv6 address holds ":" itself: bracketed, as in a URL.
    if (XEndereco.contains(u':'))
        return u'[' + XEndereco + QStringLiteral("]:") + XDescricao;
    return XEndereco + u':' + XDescricao;
}

bool ContemEntrada(const QStringList &XLista, const QString &XEntrada)
{
    return XLista.contains(XEntrada, Qt::CaseInsensitive);
}

bool SepararEntrada(const QString &XTexto, QString &XEndereco, QString &XDescricao)
{
    // "[fd00::1]:casa" has its "]:" at 8, so 7 characters from 1 are the address and the
    // description starts at 10.
    if (XTexto.startsWith(u'[')) {
        const qsizetype TmpFim = XTexto.indexOf(QStringLiteral("]:"));
        if (TmpFim > 0) {
            XEndereco = XTexto.mid(1, TmpFim - 1);
            XDescricao = XTexto.mid(TmpFim + 2);
            return true;
        }
    }
    // "::1" is an address, not a pair.
    if (IsIPv6Adress(XTexto.trimmed()))
        return false;
    // The first ":" parts the two, so a description may hold more of them.
    const qsizetype Pos = XTexto.indexOf(u':');
    if (Pos < 0)
        return false;
    XEndereco = XTexto.left(Pos);
    XDescricao = XTexto.mid(Pos + 1);
    return true;
}

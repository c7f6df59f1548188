/*
 * Reads and writes a list of entries as UTF-8 text, one per line, and joins, finds and splits
 * entries of the form "address:description". Loading and saving return false with a message in
 * XErro on failure, and loading replaces XLista only after its checks pass. Neither looks for the
 * colon; SepararEntrada does that.
 */
#include "Enderecos.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

bool CarregarEnderecos(const QString &XArquivo, QStringList &XLista, QString &XErro)
{
    const QFileInfo Info(XArquivo);
    // A missing file counts as success and leaves XLista untouched. A dangling link also fails
    // exists(), so isSymLink() sends it on to open() to be reported.
    if (!Info.exists() && !Info.isSymLink())
        return true;
    if (Info.isDir()) {
        XErro = QStringLiteral("%1 é uma pasta, não um arquivo").arg(XArquivo);
        return false;
    }
    QFile Arquivo(XArquivo);
    if (!Arquivo.open(QIODevice::ReadOnly)) {
        XErro = QStringLiteral("não foi possível ler %1: %2").arg(XArquivo, Arquivo.errorString());
        return false;
    }
    // Checked before readAll() so an oversized file is not loaded into memory.
    if (Arquivo.size() > TamanhoMaximoEnderecos) {
        XErro = QStringLiteral("%1 é grande demais (%2 bytes)").arg(XArquivo).arg(Arquivo.size());
        return false;
    }
    const QByteArray Bytes = Arquivo.readAll();
    if (Arquivo.error() != QFileDevice::NoError) {
        XErro = QStringLiteral("não foi possível ler %1: %2").arg(XArquivo, Arquivo.errorString());
        return false;
    }
    // Stateless makes a sequence cut off at the end an error instead of input held for a next
    // call.
    QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString Texto = Decoder.decode(Bytes);
    if (Decoder.hasError()) {
        XErro = QStringLiteral("%1 não está em UTF-8").arg(XArquivo);
        return false;
    }
    if (Texto.startsWith(QChar(0xFEFF)))
        Texto.remove(0, 1);

    QStringList Linhas = Texto.split(u'\n');
    // "a\nb\n" splits into "a", "b" and ""; only that last piece goes, so blank lines inside stay
    // entries.
    if (!Linhas.isEmpty() && Linhas.last().isEmpty())
        Linhas.removeLast(); // the line end of the last entry
    for (QString &Linha : Linhas) {
        if (Linha.endsWith(u'\r'))
            Linha.chop(1); // a file copied from Windows
    }
    XLista = Linhas;
    return true;
}

bool SalvarEnderecos(const QString &XArquivo, const QStringList &XLista, QString &XErro)
{
    // QSaveFile replaces the target only in commit(), so a failed write keeps the old list.
    QSaveFile Arquivo(XArquivo);
    if (!Arquivo.open(QIODevice::WriteOnly)) {
        XErro = QStringLiteral("não foi possível gravar %1: %2").arg(XArquivo, Arquivo.errorString());
        return false;
    }
    QByteArray Bytes;
    for (const QString &Entrada : XLista) {
        Bytes += Entrada.toUtf8();
        Bytes += '\n';
    }
    if (Arquivo.write(Bytes) != Bytes.size() || !Arquivo.commit()) {
        XErro = QStringLiteral("não foi possível gravar %1: %2").arg(XArquivo, Arquivo.errorString());
        return false;
    }
    return true;
}

QString EntradaEndereco(const QString &XEndereco, const QString &XDescricao)
{
    return XEndereco + u':' + XDescricao;
}

bool ContemEntrada(const QStringList &XLista, const QString &XEntrada)
{
    return XLista.contains(XEntrada, Qt::CaseInsensitive);
}

bool SepararEntrada(const QString &XTexto, QString &XEndereco, QString &XDescricao)
{
    const qsizetype Pos = XTexto.indexOf(u':');
    if (Pos < 0)
        return false;
    XEndereco = XTexto.left(Pos);
    XDescricao = XTexto.mid(Pos + 1);
    return true;
}

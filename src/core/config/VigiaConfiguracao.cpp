/*
 * Watches Velmora.ini and emits Mudou when its content or existence changes other than by this
 * process's own save. Signals from the file and its folder only start a timer; Conferir then does
 * the reading and comparing against FVisto and FConteudo.
 */
#include "core/config/VigiaConfiguracao.h"

#include "core/config/Configuracao.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <string>

namespace {

// Any result but Lido gives an empty array, just like an empty file, so Conferir compares
// existence as well.
QByteArray Conteudo(const QString &XArquivo)
{
    std::string TmpDados;
    if (LerArquivoComum(QFile::encodeName(XArquivo).toStdString(), 1024 * 1024, &TmpDados) != TArquivoComum::Lido)
        return {};
    return QByteArray::fromStdString(TmpDados);
}

} // namespace

TVigiaConfiguracao::TVigiaConfiguracao(const QString &XDiretorio, QObject *XPai)
    : QObject(XPai), FArquivo(QDir::cleanPath(QDir(XDiretorio).absoluteFilePath(QStringLiteral("Velmora.ini"))))
{
    FEspera.setSingleShot(true);
    FEspera.setInterval(EsperaMs);
    connect(&FEspera, &QTimer::timeout, this, &TVigiaConfiguracao::Conferir);
    // A running timer is not restarted, so steady changes cannot put the look off: signals at 0,
    // 40 and 90 ms lead to one look at 100.
    const auto Notar = [this] {
        if (!FEspera.isActive())
            FEspera.start();
    };
    connect(&FVigia, &QFileSystemWatcher::fileChanged, this, Notar);
    connect(&FVigia, &QFileSystemWatcher::directoryChanged, this, Notar);

    const QString TmpPasta = QFileInfo(FArquivo).absolutePath();
    if (QFileInfo(TmpPasta).isDir())
        FVigia.addPath(TmpPasta);
    FVisto = Identidade();
    FConteudo = Conteudo(FArquivo);
    TomarGravacaoPropria(FArquivo); // an older save of ours is in what we start from
    Vigiar(FVisto.FExiste);
}

TVigiaConfiguracao::TIdentidade TVigiaConfiguracao::Identidade() const
{
    // Anything but a regular file counts as absent.
    struct stat TmpInfo {};
    if (::stat(QFile::encodeName(FArquivo).constData(), &TmpInfo) != 0 || !S_ISREG(TmpInfo.st_mode))
        return {};
    return {true, TmpInfo.st_dev, TmpInfo.st_ino};
}

void TVigiaConfiguracao::Vigiar(bool XExiste)
{
    // A watch follows the file it was set on, not the name: a file renamed
    // over it is a new one to watch.
    if (FVigia.files().contains(FArquivo))
        FVigia.removePath(FArquivo);
    if (XExiste)
        FVigia.addPath(FArquivo);
}

void TVigiaConfiguracao::Conferir()
{
    const TIdentidade TmpAgora = Identidade();
    // The second test covers a watch that QFileSystemWatcher dropped when the file was removed or
    // replaced, even if the identity looks the same.
    if (!(TmpAgora == FVisto) || (TmpAgora.FExiste && !FVigia.files().contains(FArquivo)))
        Vigiar(TmpAgora.FExiste);
    const bool TmpExistia = FVisto.FExiste;
    FVisto = TmpAgora;
    const QByteArray TmpConteudo = Conteudo(FArquivo);
    const QByteArray TmpProprio = TomarGravacaoPropria(FArquivo);
    if (TmpConteudo == FConteudo && TmpAgora.FExiste == TmpExistia)
        return;
    FConteudo = TmpConteudo;
    // Silent only if the file still holds exactly what was saved; a later write by others is
    // announced. FConteudo is already updated, so the next look starts from the saved content.
    if (TmpAgora.FExiste && !TmpProprio.isNull() && TmpConteudo == TmpProprio)
        return;
    emit Mudou();
}

#include "platform/LocaisArquivos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#ifndef VELMORA_PASTA_BINARIOS
#define VELMORA_PASTA_BINARIOS "bin"
#endif

namespace {

// Until now a copy whose folder was writable (a prefix in the home folder)
// kept its files beside the executable. Such a file, of this user, comes
// once to the XDG folder that has none yet: the settings must not go
// silent on an update. What another user (root) left there is not taken.
bool Trazer(const QString &XDe, const QString &XPara, const QString &XNome)
{
    const QString TmpOrigem = QDir(XDe).filePath(XNome);
    const QString TmpDestino = QDir(XPara).filePath(XNome);
    struct stat TmpInfo {};
    if (::lstat(QFile::encodeName(TmpOrigem).constData(), &TmpInfo) != 0 || !S_ISREG(TmpInfo.st_mode) ||
        TmpInfo.st_uid != ::geteuid() || QFileInfo::exists(TmpDestino) || QFileInfo(TmpDestino).isSymLink())
        return false;
    return QDir().mkpath(XPara) && QFile::copy(TmpOrigem, TmpDestino);
}

} // namespace

TLocaisArquivos LocalizarArquivos(const QString &XDirPrograma)
{
    TLocaisArquivos TmpLocais = TLocaisArquivos::Portatil(XDirPrograma);
    if (QFileInfo(XDirPrograma).fileName() != QLatin1String(VELMORA_PASTA_BINARIOS) ||
        !QFileInfo(TmpLocais.FDirSomInstalado).isDir())
        return TmpLocais;

    TmpLocais.FPortatil = false;
    TmpLocais.FDirEnderecos =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velmora");
    TmpLocais.FDirConfig =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/velmora");
    if (Trazer(XDirPrograma, TmpLocais.FDirEnderecos, ArquivoEnderecos))
        TmpLocais.FTrazidos << ArquivoEnderecos;
    for (const QString &TmpNome : {ArquivoConfig, QStringLiteral("Velmora.pendentes")})
        if (Trazer(XDirPrograma, TmpLocais.FDirConfig, TmpNome))
            TmpLocais.FTrazidos << TmpNome;
    return TmpLocais;
}

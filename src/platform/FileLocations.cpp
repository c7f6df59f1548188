/*
 * Decides which folders hold the address book, the settings and the alarm sound, and describes
 * them for the user. LocalizarArquivos starts from the portable layout and moves to the per-user
 * folders when the executable sits in an installed tree. Trazer then copies over files found
 * beside the executable, and the names it copied end up in FTrazidos, which TextoLocais reports.
 */
#include "platform/FileLocations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#ifndef VELMORA_DADOS_RELATIVO
#define VELMORA_DADOS_RELATIVO "../share/velmora"
#endif
#ifndef VELMORA_PASTA_BINARIOS
#define VELMORA_PASTA_BINARIOS "bin"
#endif

namespace {

const QString ArquivoEnderecos = QStringLiteral("Enderecos.txt");
const QString ArquivoConfig = QStringLiteral("Velmora.ini");
const QString ArquivoSomAlarme = QStringLiteral("Error.wav");

// Shorter in the status bar, and the user knows it by that name.
QString CaminhoCurto(const QString &XCaminho)
{
    const QString TmpCasa = QDir::homePath();
    // The slash keeps a sibling folder from matching: with home /home/u, /home/u/a becomes ~/a
    // while /home/u2/a stays whole.
    if (TmpCasa.size() > 1 && XCaminho.startsWith(TmpCasa + u'/'))
        return u'~' + XCaminho.mid(TmpCasa.size());
    return XCaminho;
}

// Until now a copy whose folder was writable (a prefix in the home folder)
// kept its files beside the executable. Such a file, of this user, comes
// once to the XDG folder that has none yet: the settings must not go
// silent on an update. What another user (root) left there is not taken.
bool Trazer(const QString &XDe, const QString &XPara, const QString &XNome)
{
    const QString TmpOrigem = QDir(XDe).filePath(XNome);
    const QString TmpDestino = QDir(XPara).filePath(XNome);
    struct stat TmpInfo {};
    // lstat does not follow links, so a symbolic link at the origin fails the regular-file test.
    // At the destination isSymLink is asked as well, because exists() is false for a dangling
    // link.
    if (::lstat(QFile::encodeName(TmpOrigem).constData(), &TmpInfo) != 0 || !S_ISREG(TmpInfo.st_mode) ||
        TmpInfo.st_uid != ::geteuid() || QFileInfo::exists(TmpDestino) || QFileInfo(TmpDestino).isSymLink())
        return false;
    // The original stays where it was. If the folder or the copy fails the result is false, and a
    // later start tries again as long as the destination is still missing.
    return QDir().mkpath(XPara) && QFile::copy(TmpOrigem, TmpDestino);
}

} // namespace

TLocaisArquivos TLocaisArquivos::Portatil(const QString &XDiretorio)
{
    TLocaisArquivos TmpLocais;
    TmpLocais.FDirPrograma = XDiretorio;
    TmpLocais.FDirEnderecos = XDiretorio;
    TmpLocais.FDirConfig = XDiretorio;
    // cleanPath resolves the ".." in the text alone: with the default value, /usr/bin gives
    // /usr/share/velmora.
    TmpLocais.FDirSomInstalado = QDir::cleanPath(XDiretorio + u'/' + QStringLiteral(VELMORA_DADOS_RELATIVO));
    TmpLocais.FPortatil = true;
    return TmpLocais;
}

QString TLocaisArquivos::ArquivoSom() const
{
    const QString TmpAoLado = QDir(FDirPrograma).filePath(ArquivoSomAlarme);
    if (QFileInfo::exists(TmpAoLado))
        return TmpAoLado;
    const QString TmpInstalado = QDir(FDirSomInstalado).filePath(ArquivoSomAlarme);
    return QFileInfo::exists(TmpInstalado) ? TmpInstalado : TmpAoLado;
}

QString TLocaisArquivos::TextoLocais() const
{
    QStringList TmpPartes;
    if (FDirEnderecos != FDirPrograma)
        TmpPartes << QStringLiteral("Endereços: ") + CaminhoCurto(QDir(FDirEnderecos).filePath(ArquivoEnderecos));
    if (FDirConfig != FDirPrograma)
        TmpPartes << QStringLiteral("configurações: ") + CaminhoCurto(QDir(FDirConfig).filePath(ArquivoConfig));
    if (!FTrazidos.isEmpty())
        TmpPartes << QStringLiteral("copiados de %1: %2")
                         .arg(CaminhoCurto(FDirPrograma), FTrazidos.join(QStringLiteral(", ")));
    // Whichever part comes first opens the sentence, and two of the three start in lower case. The
    // list must not be empty here, since first() needs an element.
    if (!TmpPartes.isEmpty())
        TmpPartes.first()[0] = TmpPartes.first()[0].toUpper();
    return TmpPartes.join(QStringLiteral("; "));
}

TLocaisArquivos LocalizarArquivos(const QString &XDirPrograma)
{
    TLocaisArquivos TmpLocais = TLocaisArquivos::Portatil(XDirPrograma);
    // Both signs are required: a folder merely named like the binaries one, without the data
    // folder at its relative place, stays portable. A path ending in a slash has an empty
    // fileName() and stays portable too.
    if (QFileInfo(XDirPrograma).fileName() != QLatin1String(VELMORA_PASTA_BINARIOS) ||
        !QFileInfo(TmpLocais.FDirSomInstalado).isDir())
        return TmpLocais;

    TmpLocais.FPortatil = false;
    TmpLocais.FDirEnderecos =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velmora");
    TmpLocais.FDirConfig =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/velmora");
    // Each file is brought on its own, so one that is absent or already at its destination does
    // not hold back the others.
    if (Trazer(XDirPrograma, TmpLocais.FDirEnderecos, ArquivoEnderecos))
        TmpLocais.FTrazidos << ArquivoEnderecos;
    for (const QString &TmpNome : {ArquivoConfig, QStringLiteral("Velmora.pendentes")})
        if (Trazer(XDirPrograma, TmpLocais.FDirConfig, TmpNome))
            TmpLocais.FTrazidos << TmpNome;
    return TmpLocais;
}

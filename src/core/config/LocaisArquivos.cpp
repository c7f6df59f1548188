/*
 * Builds the paths of the program's files from the folders held in TLocaisArquivos and words them
 * for the status bar. Portatil derives each folder from one directory; the other methods only read
 * the fields. The sound is the one path that depends on what is on disk.
 */
#include "core/config/LocaisArquivos.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#ifndef VELMORA_DADOS_RELATIVO
// Relative to the executable's folder, and a string literal because QStringLiteral needs one.
#define VELMORA_DADOS_RELATIVO "../share/velmora"
#endif

namespace {

const QString ArquivoSomAlarme = QStringLiteral("Error.wav");

// Shorter in the status bar, and the user knows it by that name.
QString CaminhoCurto(const QString &XCaminho)
{
    const QString TmpCasa = QDir::homePath();
    // The added slash keeps "/home/u2/x" whole when the home is "/home/u", while "/home/u/x"
    // becomes "~/x".
    if (TmpCasa.size() > 1 && XCaminho.startsWith(TmpCasa + u'/'))
        return u'~' + XCaminho.mid(TmpCasa.size());
    return XCaminho;
}

} // namespace

TLocaisArquivos TLocaisArquivos::Portatil(const QString &XDiretorio)
{
    TLocaisArquivos TmpLocais;
    TmpLocais.FDirPrograma = XDiretorio;
    TmpLocais.FDirEnderecos = XDiretorio;
    TmpLocais.FDirConfig = XDiretorio;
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

QString TLocaisArquivos::ArquivoHistorico() const
{
    return QDir(FDirEnderecos).filePath(ArquivoBancoHistorico);
}

QString TLocaisArquivos::TextoLocais() const
{
    QStringList TmpPartes;
    if (FDirEnderecos != FDirPrograma)
        TmpPartes << QStringLiteral("Endereços: ") + CaminhoCurto(QDir(FDirEnderecos).filePath(ArquivoEnderecos));
    if (FDirConfig != FDirPrograma)
        TmpPartes << QStringLiteral("configurações: ") + CaminhoCurto(QDir(FDirConfig).filePath(ArquivoConfig));
    // Both texts go in one arg call, so a "%2" within the folder's name is not taken for a
    // placeholder.
    if (!FTrazidos.isEmpty())
        TmpPartes << QStringLiteral("copiados de %1: %2")
                         .arg(CaminhoCurto(FDirPrograma), FTrazidos.join(QStringLiteral(", ")));
    // With only the settings elsewhere, the text would begin with a small "configurações".
    if (!TmpPartes.isEmpty())
        TmpPartes.first()[0] = TmpPartes.first()[0].toUpper();
    return TmpPartes.join(QStringLiteral("; "));
}


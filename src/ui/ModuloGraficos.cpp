/*
 * Finds and opens the charts' shared library on first request and hands out the one interface
 * pointer it yields. The outcome, good or bad, is kept for the whole process, so later calls
 * neither search nor load again.
 */
#include "ui/ModuloGraficos.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <mutex>

#ifndef VELMORA_MODULOS_RELATIVO
// Taken from the executable's directory: with a program in /usr/bin it gives /usr/lib/velmora. A
// build may define another path.
#define VELMORA_MODULOS_RELATIVO "../lib/velmora"
#endif

namespace {

const char *const NomeModulo = "libvelmora_graficos.so";

struct TCarregado {
    const TModuloGraficos *FModulo = nullptr;
    QString FErro;
    bool FTentado = false;
};

TCarregado &Carregado()
{
    static TCarregado TmpCarregado;
    return TmpCarregado;
}

} // namespace

// A null XModulo clears the attempt as well, so the next ModuloGraficos call searches the disk.
void DefinirModuloGraficos(const TModuloGraficos *XModulo)
{
    Carregado().FModulo = XModulo;
    Carregado().FTentado = XModulo != nullptr;
}

const TModuloGraficos *ModuloGraficos(QString *XErro)
{
    TCarregado &C = Carregado();
    if (!C.FTentado) {
        C.FTentado = true;
        // Beside the executable first: a build, or a portable copy with its module.
        const QString TmpPrograma = QCoreApplication::applicationDirPath();
        QStringList TmpErros;
        for (const QString &TmpDir : {TmpPrograma, QDir::cleanPath(TmpPrograma + u'/' + QStringLiteral(VELMORA_MODULOS_RELATIVO))}) {
            const QString TmpArquivo = QDir(TmpDir).filePath(QString::fromLatin1(NomeModulo));
            if (!QFile::exists(TmpArquivo))
                continue;
            // Never closed: the windows it made live until the end.
            void *TmpModulo = dlopen(QFile::encodeName(TmpArquivo).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!TmpModulo) {
                const char *TmpErro = dlerror();
                TmpErros << QString::fromLocal8Bit(TmpErro ? TmpErro : NomeModulo);
                continue;
            }
            using TEntrada = const TModuloGraficos *(*)();
            const auto TmpEntrada = reinterpret_cast<TEntrada>(dlsym(TmpModulo, "VelmoraModuloGraficos"));
            // A library without the entry point, or whose entry point returns null, counts as a
            // failure and the next directory is tried.
            if (TmpEntrada && (C.FModulo = TmpEntrada()))
                break;
            TmpErros << QStringLiteral("%1 não é o módulo de gráficos do Velmora").arg(TmpArquivo);
        }
        // Failures in one directory are dropped if the other one works.
        if (!C.FModulo)
            C.FErro = TmpErros.isEmpty() ? QStringLiteral("%1 não encontrado").arg(QString::fromLatin1(NomeModulo))
                                         : TmpErros.join(QStringLiteral("; "));
    }
    if (!C.FModulo && XErro)
        *XErro = C.FErro;
    return C.FModulo;
}

#pragma once

#include <QString>
#include <QStringList>

// The files' names, wherever they are kept.
inline const QString ArquivoEnderecos = QStringLiteral("Enderecos.txt");
inline const QString ArquivoConfig = QStringLiteral("Velmora.ini");
inline const QString ArquivoBancoHistorico = QStringLiteral("Velmora.db");

// Where the program keeps its files. A portable copy keeps them beside its
// executable; an installed one follows the user's XDG folders instead.
struct TLocaisArquivos {
    QString FDirPrograma;     // the executable's folder
    QString FDirEnderecos;    // holds Enderecos.txt
    QString FDirConfig;       // holds Velmora.ini
    QString FDirSomInstalado; // the installed share folder, for Error.wav
    bool FPortatil = true;
    // Files an earlier version kept beside this installed executable,
    // copied into the XDG folders at this start.
    QStringList FTrazidos;

    // Everything in one folder, as a portable copy has it.
    static TLocaisArquivos Portatil(const QString &XDiretorio);

    // Error.wav beside the executable when it is there, else the installed
    // one; the path beside the executable when neither exists. Looked up at
    // every alarm: a file put there while the program runs is heard.
    QString ArquivoSom() const;
    // The history's database, beside the address book.
    QString ArquivoHistorico() const;

    // For the status bar: where the address book and the settings are, for
    // those not beside the executable; empty for a portable copy.
    QString TextoLocais() const;
};

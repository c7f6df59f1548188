#pragma once

#include <QString>

// Where the program keeps its files. A portable copy keeps them beside its
// executable; an installed one cannot write there and follows the user's
// XDG folders instead.
struct TLocaisArquivos {
    QString FDirPrograma;     // the executable's folder
    QString FDirEnderecos;    // holds Enderecos.txt
    QString FDirConfig;       // holds Velmora.ini
    QString FDirSomInstalado; // the installed share folder, for Error.wav
    bool FPortatil = true;

    // Everything in one folder, as a portable copy has it.
    static TLocaisArquivos Portatil(const QString &XDiretorio);

    // Error.wav beside the executable when it is there, else the installed
    // one; the path beside the executable when neither exists. Looked up at
    // every alarm: a file put there while the program runs is heard.
    QString ArquivoSom() const;

    // For the status bar: where the address book and the settings are, for
    // those not beside the executable; empty for a portable copy.
    QString TextoLocais() const;
};

// Decides for the program in XDirPrograma: portable when that folder is
// writable or already holds Enderecos.txt or Velmora.ini. An installed copy's
// data folder is made here, so that the address book can be saved at exit.
TLocaisArquivos LocalizarArquivos(const QString &XDirPrograma);

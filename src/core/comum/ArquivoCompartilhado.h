#pragma once

#include <QByteArray>
#include <QString>

// Files that several copies of the program share: one window per watched
// host on one folder, an installed copy's XDG folders, a run as root in a
// user's folder.

// Replaces XArquivo with XDados through a file beside it and a rename, so a
// crash leaves the old file or the new, never half of one. The new file
// keeps the old one's mode and, when we run as root, its owner: a root run
// must not take a user's file away from them. A file that root makes anew
// in a folder of another user is given to that user. False, with XErro in
// Portuguese, when it could not be written; the old file then stays.
// XModo, when not negative, is the new file's mode whatever the old one's
// was (a file of secrets is 0600).
bool GravarArquivo(const QString &XArquivo, const QByteArray &XDados, QString *XErro = nullptr, int XModo = -1);

// Locks on one lock file (XArquivo, created when missing), held by open file
// description: they belong to this object, conflict with every other such
// object in this process or another, and vanish with the process however it
// ends, kill -9 included.
//  - byte 0 is the mutex around a read-modify-write of the shared file;
//  - bytes 1.. are seats: each live copy holds one, and what the shared file
//    keeps for a seat nobody holds belongs to a copy that is gone.
class TTravaArquivo {
public:
    static constexpr int MaxVagas = 4096;

    explicit TTravaArquivo(const QString &XArquivo);
    ~TTravaArquivo();
    TTravaArquivo(const TTravaArquivo &) = delete;
    TTravaArquivo &operator=(const TTravaArquivo &) = delete;

    // False when the lock file could not be opened for writing (a folder
    // we cannot write in): nothing is locked then.
    bool Aberta() const { return FFd >= 0; }

    // Waits for the mutex; the other copies hold it only while they read
    // and rewrite the shared file.
    bool Travar();
    void Destravar();

    // Takes the lowest free seat; 0 when none could be taken.
    int TomarVaga();
    int Vaga() const { return FVaga; }
    // Whether a live holder has XVaga: this object, another one here, or
    // one in another process.
    bool VagaOcupada(int XVaga) const;
    // Whether any live holder has a seat, this object included.
    bool AlgumaVagaOcupada() const;

private:
    int FFd = -1;
    int FVaga = 0;
};

// Holds the mutex of XTrava for a scope; does nothing when it is not open.
class TTravado {
public:
    explicit TTravado(TTravaArquivo &XTrava) : FTrava(XTrava), FTravado(XTrava.Aberta() && XTrava.Travar()) {}
    ~TTravado()
    {
        if (FTravado)
            FTrava.Destravar();
    }
    TTravado(const TTravado &) = delete;
    TTravado &operator=(const TTravado &) = delete;

private:
    TTravaArquivo &FTrava;
    bool FTravado;
};

// A file descriptor closed with its owner, on every way out.
class TDescritor {
public:
    explicit TDescritor(int XFd = -1) : FFd(XFd) {}
    ~TDescritor();
    TDescritor(const TDescritor &) = delete;
    TDescritor &operator=(const TDescritor &) = delete;
    int Fd() const { return FFd; }
    bool Valido() const { return FFd >= 0; }

private:
    int FFd;
};

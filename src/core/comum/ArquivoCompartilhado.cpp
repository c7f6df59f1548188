#include "core/comum/ArquivoCompartilhado.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root makes a file in a folder that belongs to someone else: it goes to
// that someone, who could not use it otherwise.
void DarAoDonoDaPasta(int XFd, const QString &XArquivo)
{
    struct stat TmpPasta {};
    if (::geteuid() == 0 &&
        ::stat(QFile::encodeName(QFileInfo(XArquivo).absolutePath()).constData(), &TmpPasta) == 0 &&
        TmpPasta.st_uid != 0)
        (void)::fchown(XFd, TmpPasta.st_uid, TmpPasta.st_gid);
}

bool Travar(int XFd, int XComando, short XTipo, off_t XByte, struct flock *XSaida = nullptr, off_t XBytes = 1)
{
    struct flock TmpTrava {};
    TmpTrava.l_type = XTipo;
    TmpTrava.l_whence = SEEK_SET;
    TmpTrava.l_start = XByte;
    TmpTrava.l_len = XBytes;
    int TmpRes = 0;
    do {
        TmpRes = ::fcntl(XFd, XComando, &TmpTrava);
    } while (TmpRes != 0 && errno == EINTR);
    if (XSaida)
        *XSaida = TmpTrava;
    return TmpRes == 0;
}

} // namespace

bool GravarArquivo(const QString &XArquivo, const QByteArray &XDados, QString *XErro, int XModo)
{
    const auto Falhou = [&](const QString &XMotivo) {
        if (XErro)
            *XErro = QStringLiteral("não foi possível gravar %1: %2").arg(XArquivo, XMotivo);
        return false;
    };
    struct stat TmpAntigo {};
    const bool TmpExistia = ::stat(QFile::encodeName(XArquivo).constData(), &TmpAntigo) == 0;

    QSaveFile TmpArq(XArquivo);
    if (!TmpArq.open(QIODevice::WriteOnly))
        return Falhou(TmpArq.errorString());
    const int TmpFd = TmpArq.handle();
    if (TmpExistia && TmpFd >= 0) {
        // Owner first: changing it may clear the set-id bits that the mode then restores.
        if (::geteuid() == 0 && (TmpAntigo.st_uid != 0 || TmpAntigo.st_gid != 0))
            (void)::fchown(TmpFd, TmpAntigo.st_uid, TmpAntigo.st_gid);
        (void)::fchmod(TmpFd, TmpAntigo.st_mode & 07777);
    } else if (TmpFd >= 0) {
        DarAoDonoDaPasta(TmpFd, XArquivo);
    }
    // Before a byte is written: the secrets are never readable by others.
    if (XModo >= 0 && TmpFd >= 0 && ::fchmod(TmpFd, mode_t(XModo)) != 0)
        return Falhou(QString::fromLocal8Bit(std::strerror(errno)));
    if (TmpArq.write(XDados) != XDados.size() || !TmpArq.commit())
        return Falhou(TmpArq.errorString());
    return true;
}

TTravaArquivo::TTravaArquivo(const QString &XArquivo)
{
    const QByteArray TmpNome = QFile::encodeName(XArquivo);
    FFd = ::open(TmpNome.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (FFd < 0 && errno == ENOENT) {
        FFd = ::open(TmpNome.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (FFd >= 0)
            DarAoDonoDaPasta(FFd, XArquivo);
        else if (errno == EEXIST) // another copy made it meanwhile
            FFd = ::open(TmpNome.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    }
    // Only a regular file: a FIFO or a device under that name is not ours.
    struct stat TmpInfo {};
    if (FFd >= 0 && (::fstat(FFd, &TmpInfo) != 0 || !S_ISREG(TmpInfo.st_mode))) {
        ::close(FFd);
        FFd = -1;
    }
}

TTravaArquivo::~TTravaArquivo()
{
    if (FFd >= 0)
        ::close(FFd); // every lock of this description goes with it
}

bool TTravaArquivo::Travar()
{
    return FFd >= 0 && ::Travar(FFd, F_OFD_SETLKW, F_WRLCK, 0);
}

void TTravaArquivo::Destravar()
{
    if (FFd >= 0)
        ::Travar(FFd, F_OFD_SETLK, F_UNLCK, 0);
}

int TTravaArquivo::TomarVaga()
{
    if (FFd < 0 || FVaga > 0)
        return FVaga;
    for (int V = 1; V <= MaxVagas; ++V) {
        if (::Travar(FFd, F_OFD_SETLK, F_WRLCK, V)) {
            FVaga = V;
            break;
        }
    }
    return FVaga;
}

bool TTravaArquivo::VagaOcupada(int XVaga) const
{
    if (FFd < 0 || XVaga <= 0 || XVaga > MaxVagas)
        return false;
    struct flock TmpTrava {};
    // Our own seat does not conflict with ourselves: GETLK says it is free.
    if (XVaga == FVaga)
        return true;
    return ::Travar(FFd, F_OFD_GETLK, F_WRLCK, XVaga, &TmpTrava) && TmpTrava.l_type != F_UNLCK;
}

bool TTravaArquivo::AlgumaVagaOcupada() const
{
    if (FFd < 0)
        return false;
    if (FVaga > 0)
        return true;
    // One look at every seat: ours do not conflict with ourselves.
    struct flock TmpTrava {};
    return ::Travar(FFd, F_OFD_GETLK, F_WRLCK, 1, &TmpTrava, MaxVagas) && TmpTrava.l_type != F_UNLCK;
}

TDescritor::~TDescritor()
{
    if (FFd >= 0)
        close(FFd);
}

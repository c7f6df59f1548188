/*
 * Turns a signal into an ordinary window close: the handler only writes a byte to a pipe, and a
 * notifier on its other end closes the window from the event loop.
 */
#include "app/SinalFecha.h"

#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int SinalPipe[2] = {-1, -1};

} // namespace

void AoSinalFechar(int)
{
    // The interrupted code may be about to read errno.
    const int TmpErrno = errno;
    const char Byte = 1;
    [[maybe_unused]] ssize_t N = write(SinalPipe[1], &Byte, 1);
    errno = TmpErrno;
}

void FecharNoSinal(QWidget *XJanela)
{
    // Non-blocking, so a full pipe cannot hang the handler and the read loop below ends once it is
    // empty.
    if (SinalPipe[0] < 0 && pipe2(SinalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *Notificador = new QSocketNotifier(SinalPipe[0], QSocketNotifier::Read, XJanela);
    QObject::connect(Notificador, &QSocketNotifier::activated, XJanela, [XJanela] {
        char Bytes[16];
        while (read(SinalPipe[0], Bytes, sizeof Bytes) > 0) {
        }
        XJanela->close();
    });
    struct sigaction Acao {};
    Acao.sa_handler = AoSinalFechar;
    sigemptyset(&Acao.sa_mask);
    Acao.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &Acao, nullptr);
    sigaction(SIGINT, &Acao, nullptr);
}

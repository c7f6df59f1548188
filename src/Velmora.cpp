#include "Units/UClassTelegram.h"
#include "uprincipal.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int SinalPipe[2] = {-1, -1};

void AoSinal(int)
{
    const char Byte = 1;
    [[maybe_unused]] ssize_t N = write(SinalPipe[1], &Byte, 1);
}

// SIGTERM (logout) and SIGINT (Ctrl+C) close the window like the user would,
// so a running loop stops and the address book is saved.
void FecharNoSinal(QWidget *XJanela)
{
    if (pipe2(SinalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *Notificador = new QSocketNotifier(SinalPipe[0], QSocketNotifier::Read, XJanela);
    QObject::connect(Notificador, &QSocketNotifier::activated, XJanela, [XJanela] {
        char Bytes[16];
        while (read(SinalPipe[0], Bytes, sizeof Bytes) > 0) {
        }
        XJanela->close();
    });
    struct sigaction Acao {};
    Acao.sa_handler = AoSinal;
    sigemptyset(&Acao.sa_mask);
    Acao.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &Acao, nullptr);
    sigaction(SIGINT, &Acao, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    TFrmPrincipal FrmPrincipal(QCoreApplication::applicationDirPath());
    FecharNoSinal(&FrmPrincipal);
    FrmPrincipal.show();
    const int Result = Application.exec();
    // Senders still waiting for a reply are cut short rather than waited for.
    TTelegramSender::CancelarTodos();
    TTelegramThread::AguardarTodos(5000);
    return Result;
}

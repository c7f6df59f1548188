#include "Units/UClassTelegram.h"
#include "SinalFecha.h"
#include "uprincipal.h"

#include <QApplication>

#include <cstdio>
#include <sys/auxv.h>

int main(int argc, char *argv[])
{
    // File capabilities or setuid: Qt would still load plugins named by the
    // environment, handing the privilege to any local user. Refused before
    // any Qt object exists.
    if (getauxval(AT_SECURE)) {
        std::fputs("Velmora: recusado: o programa foi iniciado com privilégios extras (file capabilities ou "
                   "setuid). Com eles, plugins indicados pelo ambiente rodariam com esses privilégios.\n"
                   "Remova-os (setcap -r Velmora; chmod u-s Velmora) e permita o ping socket, como root:\n"
                   "  sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n",
                   stderr);
        return 1;
    }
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

#include "app/LinhaDeComando.h"
#include "app/PrimeiraPintura.h"
#include "ui/LuzBandeja.h"
#include "core/mensagens/UClassTelegram.h"
#include "core/rota/MonitorRota.h"
#include "app/SinalFecha.h"
#include "platform/LocaisArquivos.h"
#include "platform/Plataforma.h"
#include "ui/uprincipal.h"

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
    InstalarPlataforma();
    // Before the application object: --help, --version and a mistyped
    // option need no display.
    QStringList TmpArgs;
    for (int I = 0; I < argc; ++I)
        TmpArgs << QString::fromLocal8Bit(argv[I]);
    TLinhaDeComando Linha = LerLinhaDeComando(TmpArgs);
    const auto Responder = [](const TLinhaDeComando &XLinha) {
        std::fputs(XLinha.FTexto.toLocal8Bit().constData(), XLinha.FAcao == TLinhaDeComando::Erro ? stderr : stdout);
        return XLinha.FAcao == TLinhaDeComando::Erro ? 1 : 0;
    };
    if (Linha.FAcao != TLinhaDeComando::Executar && !TemOpcaoDoQt(TmpArgs))
        return Responder(Linha);

    QApplication Application(argc, argv);
    // Qt has taken its own options out by now.
    if (Linha.FAcao != TLinhaDeComando::Executar) {
        Linha = LerLinhaDeComando(QCoreApplication::arguments());
        if (Linha.FAcao != TLinhaDeComando::Executar)
            return Responder(Linha);
    }
    TFrmPrincipal FrmPrincipal(LocalizarArquivos(QCoreApplication::applicationDirPath()));
    FecharNoSinal(&FrmPrincipal);
    AplicarLinhaDeComando(Linha, &FrmPrincipal);
    FrmPrincipal.show();
    // The tray speaks D-Bus: it comes once the window is on screen.
    AposPrimeiraPintura(&FrmPrincipal, [&FrmPrincipal, Linha] {
        TLuzBandeja::Criar(&FrmPrincipal);
        IniciarPelaLinhaDeComando(Linha, &FrmPrincipal);
    });
    const int Result = Application.exec();
    // Senders still waiting for a reply are cut short rather than waited for.
    TTelegramSender::CancelarTodos();
    TTelegramThread::AguardarTodos(5000);
    // The route page's probes wait a second at most.
    TMonitorRota::AguardarTrabalhadores(1500);
    // A worker still running past this touches nothing of the application.
    TTelegramThread::Encerrar();
    return Result;
}

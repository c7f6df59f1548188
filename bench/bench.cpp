// velmora_bench: prints the figures we keep on record. Needs root for the
// network namespaces; sends ICMP only to loopback inside them.
#include "NetNs.h"
#include "EchoResponder.h"
#include "FakeBotApi.h"
#include "Units/UClassTelegram.h"
#include "PingThread.h"
#include "uprincipal.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

int64_t AgoraNs()
{
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC, &T);
    return int64_t(T.tv_sec) * 1000000000 + T.tv_nsec;
}

double CpuSegundos()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

long RssKb()
{
    long Paginas = 0, Residentes = 0;
    if (FILE *F = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(F, "%ld %ld", &Paginas, &Residentes) != 2)
            Residentes = 0;
        std::fclose(F);
    }
    return Residentes * (sysconf(_SC_PAGESIZE) / 1024);
}

// Average rtt of iputils ping, in ms, or a negative value.
double RttPing(int Vezes)
{
    const std::string Comando = "ping -n -q -c " + std::to_string(Vezes) + " -i 0.2 -W 2 127.0.0.1 2>&1";
    FILE *P = popen(Comando.c_str(), "r");
    if (!P)
        return -1;
    char Linha[512];
    double Min = 0, Avg = -1, Max = 0;
    while (std::fgets(Linha, sizeof Linha, P)) {
        if (const char *Igual = std::strstr(Linha, "rtt min/avg/max"); Igual && (Igual = std::strchr(Igual, '=')))
            std::sscanf(Igual + 1, " %lf/%lf/%lf", &Min, &Avg, &Max);
    }
    pclose(P);
    return Avg;
}

// Reply times the probe cycle reports against a host in a fresh namespace
// that answers after DelayMs, and iputils ping on the same host in the same run.
void BenchRtt()
{
    std::string Motivo;
    if (!NetNsAvailable(&Motivo)) {
        std::printf("rtt: skipped (%s)\n", Motivo.c_str());
        return;
    }
    std::printf("\nReply time against a namespace host answering late (ms; %d cycles x 3 probes each)\n", 10);
    std::printf("%-8s %-12s %10s %10s %10s %14s\n", "delay", "socket", "cycle avg", "cycle min", "cycle max",
                "iputils ping");
    for (bool PingSocket : {true, false}) {
        for (int Atraso : {20, 75}) {
            TNetNsOptions Opcoes;
            Opcoes.EchoIgnored = true;
            Opcoes.PingGroupOpen = PingSocket;
            const auto Saida = RunInFreshNetNs(Opcoes, [Atraso] {
                TEchoResponderOptions O;
                O.DelayMs = Atraso;
                TEchoResponder Responder(O);
                std::string Erro;
                if (!Responder.Start(&Erro))
                    return "erro " + Erro;
                std::vector<int> Tempos;
                for (int Ciclo = 0; Ciclo < 10; ++Ciclo) {
                    const TThreadArray Threads = DispararCiclo(QStringLiteral("127.0.0.1"), 3, EchoReal, 4);
                    for (const auto &T : Threads) {
                        if (T->PingResult().Exists)
                            Tempos.push_back(T->PingResult().PingTime);
                    }
                }
                const double Ping = RttPing(10);
                Responder.Stop();
                if (Tempos.empty())
                    return std::string("erro sem respostas");
                std::ostringstream S;
                S << double(std::accumulate(Tempos.begin(), Tempos.end(), 0)) / double(Tempos.size()) << ' '
                  << *std::min_element(Tempos.begin(), Tempos.end()) << ' '
                  << *std::max_element(Tempos.begin(), Tempos.end()) << ' ' << Ping;
                return S.str();
            });
            double Media = 0, Ping = 0;
            int Min = 0, Max = 0;
            std::istringstream S(Saida.value_or("erro"));
            if (Saida && Saida->rfind("erro", 0) != 0 && (S >> Media >> Min >> Max >> Ping))
                std::printf("%-8d %-12s %10.2f %10d %10d %14.3f\n", Atraso, PingSocket ? "ping socket" : "raw", Media,
                            Min, Max, Ping);
            else
                std::printf("%-8d %-12s failed: %s\n", Atraso, PingSocket ? "ping socket" : "raw",
                            Saida.value_or("namespace").c_str());
        }
    }
}

// Runs the window's continuous loop until Ciclos cycles were logged.
void RodarCiclos(TFrmPrincipal &Janela, int Ciclos)
{
    bool Parado = false;
    const auto Ligacao =
        QObject::connect(Janela.MemStatus, &QPlainTextEdit::textChanged, &Janela, [&Janela, &Parado, Ciclos] {
            if (!Parado && Janela.Resultado().Contador >= Ciclos * 3) {
                Parado = true;
                QMetaObject::invokeMethod(Janela.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
            }
        });
    Janela.BtnIniciar->click();
    QObject::disconnect(Ligacao);
}

// CPU time of the whole program per cycle, after a warm-up (fonts, glyph
// caches): loop, window and the real ICMP workers against 127.0.0.1, pauses
// shortened (they cost no CPU).
void BenchCpu()
{
    QTemporaryDir Dir;
    TFrmPrincipal Janela(Dir.path());
    Janela.DefinirDivisorPausa(100);
    Janela.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    Janela.show();
    RodarCiclos(Janela, 20);
    const int Ciclos = 300;
    const double Antes = CpuSegundos();
    RodarCiclos(Janela, Ciclos);
    const double Depois = CpuSegundos();
    std::printf("\nCPU per cycle (real ICMP to 127.0.0.1, window loop, %d cycles after 20 to warm up): %.3f ms  "
                "[answered %d of %d]\n",
                Ciclos, (Depois - Antes) * 1000.0 / Ciclos, Janela.Resultado().Count(), Janela.Resultado().Contador);
}

// Resident memory over a long run with the echo seam and short pauses.
void BenchMemoria()
{
    QTemporaryDir Dir;
    TFrmPrincipal Janela(Dir.path());
    Janela.DefinirDivisorPausa(10000);
    Janela.DefinirEcho([](const std::string &, int Index) { return TEchoAnswer{Index != 2, 5 + Index, 128, 32, false}; });
    Janela.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    Janela.show();
    RodarCiclos(Janela, 200); // warm-up: fonts, caches, thread stacks
    const long Antes = RssKb();
    QElapsedTimer Relogio;
    Relogio.start();
    const int Ciclos = 10000;
    RodarCiclos(Janela, Ciclos);
    const long Depois = RssKb();
    const long Tempos = long(Janela.Resultado().Count()) * 4 / 1024;
    std::printf("\nMemory over %d cycles (echo seam, %lld ms): RSS %ld kB -> %ld kB, growth %ld kB; "
                "of which reply times %ld kB; growth beyond them %ld kB\n",
                Ciclos, Relogio.elapsed(), Antes, Depois, Depois - Antes, Tempos, Depois - Antes - Tempos);
}

// From the end of the fifth unanswered cycle to the first request at a local
// fake Bot API (TLS set-up included), with the echo seam and short pauses.
void BenchAlarme()
{
    QTemporaryDir Dir;
    TFakeBotApi Fake(Dir.path());
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    if (Porta == 0) {
        std::printf("\nAlarm to first Bot API request: fake server did not start\n");
        return;
    }
    if (!Fake.EscreverIni(Dir.path(), Porta))
        return;

    std::vector<double> Atrasos;
    for (int Vez = 0; Vez < 5; ++Vez) {
        QFile::remove(Fake.Log());
        TFrmPrincipal Janela(Dir.path());
        Janela.DefinirDivisorPausa(1000);
        Janela.DefinirEcho([](const std::string &, int) { return TEchoAnswer{}; });
        Janela.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
        Janela.show();
        double FimDoQuinto = 0;
        bool Parado = false;
        QObject::connect(Janela.MemStatus, &QPlainTextEdit::textChanged, &Janela, [&] {
            if (FimDoQuinto == 0 && Janela.Resultado().Contador == 15)
                FimDoQuinto = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
            if (!Parado && Janela.ComFalha()) {
                Parado = true;
                QMetaObject::invokeMethod(Janela.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
            }
        });
        Janela.BtnIniciar->click();
        QElapsedTimer Espera;
        Espera.start();
        while (Fake.Pedidos().size() < 2 && Espera.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QList<TPedido> Pedidos = Fake.Pedidos();
        if (!Pedidos.isEmpty() && FimDoQuinto > 0)
            Atrasos.push_back((Pedidos.first().FHora - FimDoQuinto) * 1000.0);
    }
    TTelegramThread::AguardarTodos(5000);
    if (Atrasos.empty()) {
        std::printf("\nAlarm to first Bot API request: no request arrived\n");
        return;
    }
    std::sort(Atrasos.begin(), Atrasos.end());
    std::printf("\nEnd of the fifth unanswered cycle to the first request at a local fake Bot API "
                "(HTTPS set-up included, %zu runs): median %.1f ms, min %.1f, max %.1f\n",
                Atrasos.size(), Atrasos[Atrasos.size() / 2], Atrasos.front(), Atrasos.back());
}

// Child: prints the monotonic time of the window's first paint, then exits.
int PrimeiraPintura(int argc, char **argv)
{
    QApplication App(argc, argv);
    QTemporaryDir Dir;
    TFrmPrincipal Janela(Dir.path());
    struct TFiltro : QObject {
        bool eventFilter(QObject *, QEvent *E) override
        {
            if (E->type() == QEvent::Paint) {
                std::printf("%lld\n", static_cast<long long>(AgoraNs()));
                std::fflush(stdout);
                std::_Exit(0);
            }
            return false;
        }
    } Filtro;
    Janela.installEventFilter(&Filtro);
    Janela.show();
    QTimer::singleShot(10000, [] { std::_Exit(1); });
    return App.exec();
}

void BenchPartida(const char *Programa)
{
    std::vector<double> Ms;
    for (int Vez = 0; Vez < 10; ++Vez) {
        int Tubo[2];
        if (pipe(Tubo) != 0)
            return;
        posix_spawn_file_actions_t Acoes;
        posix_spawn_file_actions_init(&Acoes);
        posix_spawn_file_actions_adddup2(&Acoes, Tubo[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&Acoes, Tubo[0]);
        char *Args[] = {const_cast<char *>(Programa), const_cast<char *>("--primeira-pintura"), nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        pid_t Pid = 0;
        const int64_t Inicio = AgoraNs();
        const int Erro = posix_spawn(&Pid, Programa, &Acoes, nullptr, Args, environ);
        posix_spawn_file_actions_destroy(&Acoes);
        close(Tubo[1]);
        char Buf[64] = {};
        ssize_t N = Erro == 0 ? read(Tubo[0], Buf, sizeof Buf - 1) : -1;
        close(Tubo[0]);
        int Status = 0;
        if (Erro == 0)
            waitpid(Pid, &Status, 0);
        if (N > 0)
            Ms.push_back(double(std::atoll(Buf) - Inicio) / 1e6);
    }
    if (Ms.empty()) {
        std::printf("\nStart-up to first paint: failed\n");
        return;
    }
    std::sort(Ms.begin(), Ms.end());
    std::printf("\nProcess start to first painted window (offscreen, %zu runs): median %.1f ms, min %.1f, max %.1f\n",
                Ms.size(), Ms[Ms.size() / 2], Ms.front(), Ms.back());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--primeira-pintura") == 0)
        return PrimeiraPintura(argc, argv);

    // With a section name, only that one: rtt, partida, cpu, memoria, alarme.
    const std::string So = argc > 1 ? argv[1] : "";
    auto Rodar = [&So](const char *Nome) { return So.empty() || So == Nome; };
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Namespaces first: they fork, and want a parent without other threads.
    if (Rodar("rtt"))
        BenchRtt();
    if (Rodar("partida"))
        BenchPartida("/proc/self/exe");

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    if (Rodar("cpu"))
        BenchCpu();
    if (Rodar("memoria"))
        BenchMemoria();
    if (Rodar("alarme"))
        BenchAlarme();
    return 0;
}

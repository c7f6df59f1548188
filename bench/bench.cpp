// velmora_bench: prints the figures we keep on record. Needs root for the
// network namespaces; sends ICMP only to loopback inside them.
//
// Built a second time as velmora_bare (VELMORA_BARE): Velmora's window in plain
// Qt with nothing of ours linked, the yardstick for the start-up figures.
#ifdef VELMORA_BARE

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

class TCirculo : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter Painter(this);
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.setPen(QPen(Qt::black, 1));
        Painter.setBrush(Qt::white);
        Painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

void CriarMemo(QWidget *Pagina)
{
    QPalette Fundo = Pagina->palette();
    Fundo.setColor(QPalette::Window, QColor(0xFF, 0xFB, 0xF0));
    Pagina->setPalette(Fundo);
    Pagina->setAutoFillBackground(true);
    auto *Painel = new QFrame(Pagina);
    Painel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *LayoutPagina = new QVBoxLayout(Pagina);
    LayoutPagina->setContentsMargins(0, 0, 0, 0);
    LayoutPagina->addWidget(Painel);
    auto *Memo = new QPlainTextEdit(Painel);
    Memo->setReadOnly(true);
    Memo->setFrameShape(QFrame::NoFrame);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont Fonte(QStringLiteral("Courier New"));
    Fonte.setStyleHint(QFont::TypeWriter);
    Fonte.setFixedPitch(true);
    Fonte.setPixelSize(13);
    Memo->setFont(Fonte);
    auto *LayoutPainel = new QVBoxLayout(Painel);
    LayoutPainel->setContentsMargins(5, 5, 5, 5);
    LayoutPainel->addWidget(Memo);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication App(argc, argv);
    QWidget Janela(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    Janela.setWindowTitle(QStringLiteral("Velmora  v 1.03"));
    Janela.setFixedSize(612, 411);

    auto *Grupo1 = new QGroupBox(QStringLiteral("Monitorar"), &Janela);
    Grupo1->setGeometry(16, 16, 504, 130);
    // Children placed from the frame's client area, as in Velmora.
    QStyleOptionGroupBox Opcao;
    Opcao.initFrom(Grupo1);
    Opcao.text = QStringLiteral("X");
    Opcao.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    Opcao.lineWidth = 1;
    const QPoint Origem =
        Grupo1->style()->subControlRect(QStyle::CC_GroupBox, &Opcao, QStyle::SC_GroupBoxContents, Grupo1).topLeft();
    auto Colocar = [Origem](QWidget *Controle, int Left, int Top, int Width = -1, int Height = -1) {
        const QSize Tamanho = Controle->sizeHint();
        Controle->setGeometry(Origem.x() + Left, Origem.y() + Top, Width < 0 ? Tamanho.width() : Width,
                              Height < 0 ? Tamanho.height() : Height);
    };
    Colocar(new QLabel(QStringLiteral("Endereço IP"), Grupo1), 9, 8);
    auto *Endereco = new QComboBox(Grupo1);
    Endereco->setEditable(true);
    Endereco->setEditText(QStringLiteral("1.1.1.1"));
    Colocar(Endereco, 9, 25, 130, 23);
    Colocar(new QLabel(QStringLiteral("Descrição"), Grupo1), 143, 8);
    Colocar(new QLineEdit(QStringLiteral("one.one.one.one"), Grupo1), 143, 25, 231, 23);
    Colocar(new QLabel(QStringLiteral("Telegram ID"), Grupo1), 379, 8);
    Colocar(new QLineEdit(Grupo1), 379, 25, 112, 23);
    Colocar(new QPushButton(QStringLiteral("Teste"), Grupo1), 9, 66, 75, 25);
    Colocar(new QPushButton(QStringLiteral("Iniciar"), Grupo1), 88, 66, 75, 25);

    auto *Grupo2 = new QGroupBox(&Janela);
    Grupo2->setGeometry(531, 16, 69, 130);
    for (int Top : {-6, 32, 70})
        Colocar(new TCirculo(Grupo2), 8, Top, 50, 36);

    auto *Abas = new QTabWidget(&Janela);
    Abas->setTabPosition(QTabWidget::South);
    Abas->setGeometry(16, 160, 584, 216);
    for (const QString &Titulo : {QStringLiteral("Andamento"), QStringLiteral("Resultado")}) {
        auto *Pagina = new QWidget;
        Abas->addTab(Pagina, Titulo);
        CriarMemo(Pagina);
    }

    auto *Status = new QStatusBar(&Janela);
    Status->setSizeGripEnabled(false);
    Status->setGeometry(0, 411 - 23, 612, 23);
    Status->showMessage(QStringLiteral("Telegram não configurado: Velmora.ini não encontrado"));

    if (const QScreen *Tela = QGuiApplication::primaryScreen())
        Janela.move(Tela->availableGeometry().center() - Janela.rect().center());
    Janela.show();
    return App.exec();
}

#else

#include "CadeiaRede.h"
#include "NetNs.h"
#include "EchoResponder.h"
#include "FakeBotApi.h"
#include "ui/graficos/GraficoHistorico.h"
#include "ui/graficos/JanelaHistorico.h"
#include "ui/ModuloGraficos.h"
#include "ui/PaginaHistorico.h"
#include "ui/PaginaRota.h"
#include "core/rota/MonitorRota.h"
#include "core/rota/Rastreio.h"
#include "core/comum/ArquivoCompartilhado.h"
#include "core/historico/Historico.h"
#include "core/mensagens/UClassTelegram.h"
#include "core/monitor/PingThread.h"
#include "PulseAudio.h"
#include "Xvfb.h"
#include "ui/uprincipal.h"
#include "platform/Plataforma.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <numeric>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Status, Bool...) would clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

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

// The largest interval between the ticks of a 1 ms timer on the UI thread:
// the longest the thread went without handling events.
class TVigiaEventos {
public:
    TVigiaEventos()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(1);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const int64_t Agora = AgoraNs();
            FMaiorNs = std::max(FMaiorNs, Agora - FUltimoNs);
            // A frame missed: on a shared machine the scheduler alone can
            // cause one now and then; the count tells that from a pattern.
            if (Agora - FUltimoNs > 16'000'000)
                ++FAcimaDeUmQuadro;
            ++FTiques;
            FUltimoNs = Agora;
            // The thread's own CPU between two ticks: work of ours, not time
            // the scheduler gave to another process.
            const int64_t Cpu = CpuDaThreadNs();
            FMaiorCpuNs = std::max(FMaiorCpuNs, Cpu - FUltimoCpuNs);
            FUltimoCpuNs = Cpu;
        });
        FUltimoNs = AgoraNs();
        FUltimoCpuNs = CpuDaThreadNs();
        FTimer.start();
    }
    double MaiorMs() const { return double(FMaiorNs) / 1e6; }
    double MaiorCpuMs() const { return double(FMaiorCpuNs) / 1e6; }
    int AcimaDeUmQuadro() const { return FAcimaDeUmQuadro; }
    int Tiques() const { return FTiques; }

private:
    QTimer FTimer;
    int64_t FUltimoNs = 0;
    int64_t FMaiorNs = 0;
    int FAcimaDeUmQuadro = 0;
    int FTiques = 0;
    int64_t FUltimoCpuNs = 0;
    int64_t FMaiorCpuNs = 0;

    static int64_t CpuDaThreadNs()
    {
        timespec T{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
        return int64_t(T.tv_sec) * 1'000'000'000 + T.tv_nsec;
    }
};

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
                    const TThreadArray Threads = DispararCiclo(QStringLiteral("127.0.0.1"), 3, EchoIcmp, 4);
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
    // A run on timers returns from the click at once: its cycles and its end
    // (the button back as it was) come here.
    while (!Parado || Janela.BtnIniciar->Tag != 0 || !Janela.BtnIniciar->isEnabled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(Ligacao);
}

// The window's run with its real pauses against 127.0.0.1 in a namespace of
// its own, answered by the userspace responder, while a 1 ms timer on the UI
// thread records the longest it went without handling events. Forks: before
// the QApplication of the other sections.
void BenchEventos()
{
    std::string Motivo;
    if (!NetNsAvailable(&Motivo)) {
        std::printf("\nUI thread during a run: skipped (%s)\n", Motivo.c_str());
        return;
    }
    constexpr int Ciclos = 20;
    TNetNsOptions Opcoes;
    Opcoes.EchoIgnored = true;
    std::string Erro;
    const auto Saida = RunInFreshNetNs(
        Opcoes,
        [] {
            TEchoResponder Responder;
            std::string ErroResponder;
            if (!Responder.Start(&ErroResponder))
                return "erro " + ErroResponder;
            qputenv("QT_QPA_PLATFORM", "offscreen");
            int Argc = 1;
            char Nome[] = "velmora_bench";
            char *Argv[] = {Nome, nullptr};
            QApplication App(Argc, Argv);
            DefinirModuloGraficos(TabelaGraficos());
            QTemporaryDir Dir;
            double MaiorMs = -1;
            int Acima = 0, Tiques = 0;
            double MaiorCpuMs = -1;
            {
                TFrmPrincipal Janela(Dir.path());
                Janela.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
                Janela.show();
                QCoreApplication::processEvents();
                int Vistos = 0;
                bool Parado = false;
                QEventLoop Laco;
                std::unique_ptr<TVigiaEventos> Vigia;
                QObject::connect(&Janela, &TFrmPrincipal::CicloAvaliado, &Janela, [&] {
                    if (Parado || ++Vistos < Ciclos)
                        return;
                    Parado = true;
                    MaiorMs = Vigia->MaiorMs();
                    Acima = Vigia->AcimaDeUmQuadro();
                    MaiorCpuMs = Vigia->MaiorCpuMs();
                    Tiques = Vigia->Tiques();
                    QMetaObject::invokeMethod(Janela.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
                    QMetaObject::invokeMethod(&Laco, &QEventLoop::quit, Qt::QueuedConnection);
                });
                QTimer::singleShot(100000, &Laco, &QEventLoop::quit);
                Vigia = std::make_unique<TVigiaEventos>();
                Janela.BtnIniciar->click();
                // A run on timers returns from the click at once.
                if (!Parado)
                    Laco.exec();
                if (!Parado)
                    return std::string("erro ") + std::to_string(Vistos) + " ciclos";
                Vigia.reset();
                while (Janela.BtnIniciar->Tag != 0 || !Janela.BtnIniciar->isEnabled())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
                const std::string Respondidas = std::to_string(Janela.Resultado().Count()) + " " +
                                                std::to_string(Janela.Resultado().Contador);
                Responder.Stop();
                return std::to_string(MaiorMs) + " " + std::to_string(MaiorCpuMs) + " " + std::to_string(Acima) + " " + std::to_string(Tiques) + " " +
                       Respondidas;
            }
        },
        &Erro);
    double MaiorMs = -1;
    int Acima = 0, Tiques = 0;
    double MaiorCpuMs = -1;
    long long Respondidas = 0, Sondas = 0;
    std::istringstream S(Saida.value_or("erro"));
    if (!Saida || Saida->rfind("erro", 0) == 0 || !(S >> MaiorMs >> MaiorCpuMs >> Acima >> Tiques >> Respondidas >> Sondas)) {
        std::printf("\nUI thread during a run: failed (%s)\n", Saida ? Saida->c_str() : Erro.c_str());
        return;
    }
    std::printf("\nThe window's run, %d cycles with its real pauses against 127.0.0.1 in a namespace (echo "
                "responder; answered %lld of %lld), a 1 ms timer on the UI thread:\n",
                Ciclos, Respondidas, Sondas);
    std::printf("maior intervalo sem eventos na thread da janela: %.1f ms (alvo < 16 ms); acima de 16 ms: %d de %d "
                "tiques\n",
                MaiorMs, Acima, Tiques);
    std::printf("o mais longo trabalho da thread da janela sem voltar ao laço: %.1f ms de CPU\n", MaiorCpuMs);
}

// The "Rota" page's cost: CPU time of the process per second with the page
// shown (probing 127.0.0.1 in a namespace, the responder answering late)
// and with another page in front, where it should cost nothing.
void BenchRota()
{
    std::string Motivo;
    if (!NetNsAvailable(&Motivo)) {
        std::printf("\nRoute page: skipped (%s)\n", Motivo.c_str());
        return;
    }
    constexpr int Segundos = 20;
    TNetNsOptions Opcoes;
    Opcoes.EchoIgnored = true;
    std::string Erro;
    const auto Saida = RunInFreshNetNs(
        Opcoes,
        [] {
            TEchoResponderOptions OpcoesResponder;
            OpcoesResponder.DelayMs = 20;
            TEchoResponder Responder(OpcoesResponder);
            std::string ErroResponder;
            if (!Responder.Start(&ErroResponder))
                return "erro " + ErroResponder;
            qputenv("QT_QPA_PLATFORM", "offscreen");
            int Argc = 1;
            char Nome[] = "velmora_bench";
            char *Argv[] = {Nome, nullptr};
            QApplication App(Argc, Argv);
            QTabWidget Abas;
            auto *Outra = new QWidget;
            auto *Pagina = new TPaginaRota;
            Abas.addTab(Outra, QStringLiteral("Andamento"));
            Abas.addTab(Pagina, QStringLiteral("Rota"));
            Abas.resize(612, 300);
            Abas.show();
            Pagina->DefinirDestino(QStringLiteral("127.0.0.1"));
            // The event loop asleep between events, as in the program.
            const auto Esperar = [](int XMs) {
                QEventLoop Laco;
                QTimer::singleShot(XMs, &Laco, &QEventLoop::quit);
                Laco.exec();
            };
            const auto Medir = [&Esperar](int XSegundos) {
                const double Antes = CpuSegundos();
                QElapsedTimer Relogio;
                Relogio.start();
                Esperar(XSegundos * 1000);
                return (CpuSegundos() - Antes) * 1000.0 / (double(Relogio.elapsed()) / 1000.0);
            };
            Abas.setCurrentWidget(Pagina);
            Esperar(3000); // warm-up: fonts, the path found
            const int PedidosAntes = Responder.Requests();
            const double Mostrada = Medir(Segundos);
            const int PedidosMostrada = Responder.Requests() - PedidosAntes;
            Abas.setCurrentWidget(Outra);
            TMonitorRota::AguardarTrabalhadores(5000);
            Esperar(500);
            const int PedidosOcultaAntes = Responder.Requests();
            const double Oculta = Medir(Segundos);
            const int PedidosOculta = Responder.Requests() - PedidosOcultaAntes;
            Responder.Stop();
            return std::to_string(Mostrada) + " " + std::to_string(Oculta) + " " + std::to_string(PedidosMostrada) +
                   " " + std::to_string(PedidosOculta);
        },
        &Erro);
    double Mostrada = -1, Oculta = -1;
    int PedidosMostrada = 0, PedidosOculta = 0;
    std::istringstream S(Saida.value_or("erro"));
    if (!Saida || Saida->rfind("erro", 0) == 0 || !(S >> Mostrada >> Oculta >> PedidosMostrada >> PedidosOculta)) {
        std::printf("\nRoute page: failed (%s)\n", Saida ? Saida->c_str() : Erro.c_str());
        return;
    }
    std::printf("\nThe \"Rota\" page against 127.0.0.1 in a namespace (echo responder, 20 ms), %d s each:\n", Segundos);
    std::printf("CPU per second with the page shown: %.3f ms (%d probes)\n", Mostrada, PedidosMostrada);
    std::printf("CPU per second with another page in front: %.3f ms (%d probes)\n", Oculta, PedidosOculta);
}

// CPU time of the whole program per cycle, after a warm-up (fonts, glyph
// caches): loop, window and the real ICMP workers against 127.0.0.1, pauses
// shortened (they cost no CPU).
// The process's CPU per cycle over XCiclos cycles of a run, after 20 to warm up.
double CpuPorCiclo(TFrmPrincipal &Janela, int XCiclos)
{
    RodarCiclos(Janela, 20);
    const double Antes = CpuSegundos();
    RodarCiclos(Janela, XCiclos);
    return (CpuSegundos() - Antes) * 1000.0 / XCiclos;
}

void BenchCpu()
{
    QTemporaryDir Dir;
    TFrmPrincipal Janela(Dir.path());
    Janela.DefinirDivisorPausa(100);
    Janela.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    Janela.show();
    const int Ciclos = 300;
    const double Cpu = CpuPorCiclo(Janela, Ciclos);
    std::printf("\nCPU per cycle (real ICMP to 127.0.0.1, window loop, %d cycles after 20 to warm up): %.3f ms  "
                "[answered %lld of %lld]\n",
                Ciclos, Cpu, static_cast<long long>(Janela.Resultado().Count()),
                static_cast<long long>(Janela.Resultado().Contador));
    // The same with the history page in front: its chart redrawn after every cycle.
    Janela.PageControl->setCurrentWidget(Janela.TabHistorico);
    std::printf("CPU per cycle with the \"Histórico\" page shown (live chart redrawn each cycle): %.3f ms\n",
                CpuPorCiclo(Janela, Ciclos));
}

// Fills XArquivo as a year of one host would: XDiasCiclos days of raw cycles
// (one every 1.3 s), XDiasMinutos days of minute summaries, XQuedas
// outages, all ending now. The schema is the writer's own.
bool SemearHistorico(const QString &XArquivo, int XDiasCiclos, int XDiasMinutos, int XQuedas)
{
    {
        THistorico H(XArquivo, TRetencao{100000, 100000});
        H.Registrar(QStringLiteral("10.0.0.1"), TCicloHistorico{0, {1000, 1000, 1000}});
        H.Esvaziar();
    }
    sqlite3 *Db = nullptr;
    if (sqlite3_open(QFile::encodeName(XArquivo).constData(), &Db) != SQLITE_OK)
        return false;
    sqlite3_exec(Db, "PRAGMA synchronous=OFF; DELETE FROM ciclos; BEGIN", nullptr, nullptr, nullptr);
    const int64_t Agora = QDateTime::currentMSecsSinceEpoch() / 60000 * 60000;
    uint32_t Semente = 12345;
    const auto Acaso = [&Semente] { return Semente = Semente * 1664525u + 1013904223u; };
    sqlite3_stmt *C = nullptr;
    sqlite3_prepare_v2(Db, "INSERT OR IGNORE INTO ciclos VALUES(1, ?1, ?2, ?3, ?4)", -1, &C, nullptr);
    for (int64_t T = Agora - int64_t(XDiasCiclos) * 86400000; T < Agora; T += 1300) {
        sqlite3_bind_int64(C, 1, T);
        for (int P = 0; P < 3; ++P) {
            const uint32_t R = Acaso();
            if (R % 100 == 0)
                sqlite3_bind_null(C, 2 + P);
            else
                sqlite3_bind_int(C, 2 + P, int(12000 + R % 9000));
        }
        sqlite3_step(C);
        sqlite3_reset(C);
    }
    sqlite3_finalize(C);
    sqlite3_prepare_v2(Db, "INSERT OR REPLACE INTO minutos VALUES(1, ?1, 138, ?2, 12100, 12900, 14000, 16000, 18000, "
                           "20000, ?3)",
                       -1, &C, nullptr);
    for (int64_t T = Agora - int64_t(XDiasMinutos) * 86400000; T < Agora; T += 60000) {
        const uint32_t R = Acaso();
        sqlite3_bind_int64(C, 1, T);
        sqlite3_bind_int(C, 2, int(R % 4));
        sqlite3_bind_int(C, 3, int(21000 + R % 400000));
        sqlite3_step(C);
        sqlite3_reset(C);
    }
    sqlite3_finalize(C);
    sqlite3_prepare_v2(Db, "INSERT INTO quedas(endereco, inicio, fim, alarme) VALUES(1, ?1, ?2, ?3)", -1, &C, nullptr);
    for (int Q = 0; Q < XQuedas; ++Q) {
        const int64_t Inicio = Agora - int64_t(Acaso() % uint32_t(XDiasMinutos)) * 86400000 - Acaso() % 86400000;
        sqlite3_bind_int64(C, 1, Inicio);
        sqlite3_bind_int64(C, 2, Inicio + 5000 + Acaso() % 600000);
        sqlite3_bind_int(C, 3, Q % 3 == 0);
        sqlite3_step(C);
        sqlite3_reset(C);
    }
    sqlite3_finalize(C);
    // As a file of the first version: the writer adds the hourly sums at its next opening.
    sqlite3_exec(Db, "COMMIT; DELETE FROM horas; PRAGMA user_version=1", nullptr, nullptr, nullptr);
    sqlite3_close(Db);
    THistorico H(XArquivo, TRetencao{100000, 100000});
    H.Registrar(QStringLiteral("10.0.0.9"), TCicloHistorico{QDateTime::currentMSecsSinceEpoch(), {1000, 1000, 1000}});
    H.Esvaziar();
    return true;
}

double Mediana(std::vector<double> X)
{
    if (X.empty())
        return -1;
    std::sort(X.begin(), X.end());
    return X[X.size() / 2];
}

// Names and IPv6: from Start to the first probe line for a literal and for
// a name from the hosts file, and the CPU per cycle of ::1 and of a name
// looked up again every second (the program: every 5 minutes).
void BenchNomes()
{
    const auto Primeira = [](const QString &XEndereco) {
        std::vector<double> Tempos;
        for (int I = 0; I < 11; ++I) {
            QTemporaryDir Dir;
            TFrmPrincipal Janela(Dir.path());
            Janela.EditEndereco->setEditText(XEndereco);
            Janela.show();
            QElapsedTimer Relogio;
            bool Viu = false;
            QObject::connect(Janela.MemStatus, &QPlainTextEdit::textChanged, &Janela, [&] {
                if (!Viu && Janela.MemStatus->toPlainText().contains(QStringLiteral(" -> "))) {
                    Viu = true;
                    Tempos.push_back(double(Relogio.nsecsElapsed()) / 1e6);
                }
            });
            QEventLoop Laco;
            QObject::connect(&Janela, &TFrmPrincipal::ExecucaoTerminada, &Laco, &QEventLoop::quit);
            Relogio.start();
            Janela.BtnTestar->click();
            Laco.exec();
        }
        return Mediana(Tempos);
    };
    std::printf("\nTest to its first probe line (median of 11; the line waits for all three answers):\n"
                "  127.0.0.1: %.1f ms, localhost (hosts file): %.1f ms, ::1: %.1f ms\n",
                Primeira(QStringLiteral("127.0.0.1")), Primeira(QStringLiteral("localhost")),
                Primeira(QStringLiteral("::1")));
    for (const QString &Endereco : {QStringLiteral("::1"), QStringLiteral("localhost")}) {
        QTemporaryDir Dir;
        TFrmPrincipal Janela(Dir.path());
        Janela.DefinirDivisorPausa(100);
        Janela.DefinirIntervaloResolucao(1000);
        Janela.EditEndereco->setEditText(Endereco);
        Janela.show();
        const int Ciclos = 300;
        const double Cpu = CpuPorCiclo(Janela, Ciclos);
        std::printf("CPU per cycle, %s (window loop, %d cycles after 20%s): %.3f ms [answered %lld of %lld]\n",
                    qPrintable(Endereco), Ciclos, Endereco == QLatin1String("localhost") ? ", looked up every 1 s" : "",
                    Cpu, static_cast<long long>(Janela.Resultado().Count()),
                    static_cast<long long>(Janela.Resultado().Contador));
    }
}

// The history: what a cycle costs the UI thread, how large the file grows,
// and how quickly a year of it opens and redraws.
void BenchHistorico()
{
    QTemporaryDir Dir;
    {
        // Registrar and the hidden page, as the window calls them after each cycle.
        THistorico H(Dir.filePath(QStringLiteral("registro.db")));
        TPaginaHistorico Pagina(Dir.filePath(QStringLiteral("registro.db")), nullptr);
        std::vector<double> Us;
        const int64_t T0 = QDateTime::currentMSecsSinceEpoch();
        for (int I = 0; I < 10000; ++I) {
            const TCicloHistorico Ciclo{T0 + I * 1300LL, {12000 + I % 700, I % 50 ? 13000 : -1, 12500}};
            const int64_t Antes = AgoraNs();
            H.Registrar(QStringLiteral("10.0.0.1"), Ciclo);
            Pagina.Ciclo(QStringLiteral("10.0.0.1"), Ciclo);
            Us.push_back(double(AgoraNs() - Antes) / 1000.0);
            // The window calls it once per cycle, not in a burst: the writer keeps up.
            if (I % 100 == 99)
                H.Esvaziar();
        }
        H.Esvaziar();
        std::sort(Us.begin(), Us.end());
        std::printf("\nRecording a cycle, time on the UI thread (10000 cycles; target median < 300 us, worst < 20 ms):"
                    " median %.1f us, 99th %.1f us, worst %.1f us\n",
                    Us[Us.size() / 2], Us[Us.size() * 99 / 100], Us.back());
    }

    const QString UmDia = Dir.filePath(QStringLiteral("dia.db"));
    const QString UmAno = Dir.filePath(QStringLiteral("ano.db"));
    const QString Tudo = Dir.filePath(QStringLiteral("tudo.db"));
    if (!SemearHistorico(UmDia, 1, 0, 0) || !SemearHistorico(UmAno, 0, 365, 0) || !SemearHistorico(Tudo, 14, 400, 300)) {
        std::printf("History: could not seed the files\n");
        return;
    }
    const auto Mb = [](const QString &X) { return double(QFileInfo(X).size()) / (1024.0 * 1024.0); };
    std::printf("History file (targets: < 2 MB a day of cycles, < 100 MB in all): a day of cycles %.2f MB, a year of "
                "minute summaries %.2f MB, 14 days of cycles + 400 days of minutes + 300 outages %.2f MB\n",
                Mb(UmDia), Mb(UmAno), Mb(Tudo));

    // A fresh window each time, so the file is opened as a user opens it.
    // Its ranges are read on a worker: each figure runs to the chart shown.
    const auto Mostrado = [](TJanelaHistorico &Janela, const std::function<void()> &Pedir) {
        QElapsedTimer Relogio;
        Relogio.start();
        QEventLoop Laco;
        bool Pronto = false;
        const auto Ligacao = QObject::connect(&Janela, &TJanelaHistorico::Carregado, &Laco, [&] {
            Pronto = true;
            Laco.quit();
        });
        Pedir();
        if (!Pronto)
            Laco.exec();
        QObject::disconnect(Ligacao);
        return double(Relogio.nsecsElapsed()) / 1e6;
    };
    std::vector<double> Abrir, Abrir30, Abrir365, Zoom;
    for (int Vez = 0; Vez < 7; ++Vez) {
        QElapsedTimer Relogio;
        Relogio.start();
        auto Janela = std::make_unique<TJanelaHistorico>(Tudo, QStringLiteral("10.0.0.1"));
        Janela->resize(1000, 600);
        Janela->show();
        // Its first range was asked for as it was made; its answer is still to come.
        const double Criar = double(Relogio.nsecsElapsed()) / 1e6;
        Abrir.push_back(Criar + Mostrado(*Janela, [] {}));
        Abrir30.push_back(Mostrado(*Janela, [&] { Janela->MostrarIntervalo(5); }));
        Abrir365.push_back(Mostrado(*Janela, [&] { Janela->MostrarIntervalo(6); }));
        // One wheel step in the middle of the year view, as the chart asks for it.
        const TDadosGrafico &D = Janela->Grafico->Dados();
        const int64_t Meio = (D.FDeMs + D.FAteMs) / 2;
        const int64_t Meia = int64_t(double(D.FAteMs - D.FDeMs) * 0.85 / 2);
        Zoom.push_back(Mostrado(*Janela, [&] { Janela->MostrarFaixa(Meio - Meia, Meio + Meia); }));
    }
    std::printf("History window on that file (1000x600, 7 runs; targets < 150 ms to open, < 30 ms to redraw): "
                "opened on the last 24 h %.1f ms, 30 days %.1f ms, 1 year %.1f ms, a zoom step in the year %.1f ms "
                "(medians, each to the chart shown)\n",
                Mediana(Abrir), Mediana(Abrir30), Mediana(Abrir365), Mediana(Zoom));

    // The 14 days of cycles as CSV, from the window as the button does it,
    // and the same text made and written on the calling thread, as it once was.
    const int64_t Fim = QDateTime::currentMSecsSinceEpoch() + 60000;
    const int64_t Inicio = Fim - 15 * 86400000LL;
    const QString Csv = Dir.filePath(QStringLiteral("ciclos.csv"));
    TJanelaHistorico Janela(Tudo, QStringLiteral("10.0.0.1"));
    Janela.resize(1000, 600);
    Janela.show();
    Mostrado(Janela, [&] { Janela.MostrarFaixa(Inicio, Fim); });
    QElapsedTimer Relogio;
    Relogio.start();
    auto Vigia = std::make_unique<TVigiaEventos>();
    QEventLoop Laco;
    bool Terminou = false, Ok = false;
    QObject::connect(&Janela, &TJanelaHistorico::Exportado, &Laco, [&](bool XOk, const QString &) {
        Terminou = true;
        Ok = XOk;
        Laco.quit();
    });
    Janela.Exportar(TJanelaHistorico::TExportacao::Ciclos, Csv);
    if (!Terminou)
        Laco.exec();
    const double MsExportar = double(Relogio.nsecsElapsed()) / 1e6;
    const double MaiorIntervalo = Vigia->MaiorMs();
    Vigia.reset();
    QFile Arquivo(Csv);
    int64_t Linhas = 0;
    if (Ok && Arquivo.open(QIODevice::ReadOnly))
        Linhas = Arquivo.readAll().count('\n') - 1;
    Relogio.restart();
    TLeitorHistorico Leitor(Tudo);
    const bool OkAntes = GravarArquivo(Dir.filePath(QStringLiteral("ciclos-antes.csv")),
                                       CsvCiclos(QStringLiteral("10.0.0.1"),
                                                 Leitor.Ciclos(QStringLiteral("10.0.0.1"), Inicio, Fim)));
    const double MsAntes = double(Relogio.nsecsElapsed()) / 1e6;
    if (!Ok || !OkAntes)
        std::printf("Export of the 14 days of cycles: failed\n");
    else
        std::printf("Export of the 14 days of cycles as CSV (%lld rows, %.1f MB): %.0f ms on the window's worker, "
                    "largest gap of the UI thread meanwhile %.1f ms; the same read, made and written on one "
                    "thread at once %.0f ms\n",
                    static_cast<long long>(Linhas), Mb(Csv), MsExportar, MaiorIntervalo, MsAntes);
}

// Resident memory over a long run with the echo seam and short pauses, once
// with every probe answered and once with none: the run counters keep
// running values, so answers must not make it grow.
void BenchMemoria()
{
    for (const bool Respondidos : {true, false}) {
        QTemporaryDir Dir;
        TFrmPrincipal Janela(Dir.path());
        Janela.DefinirDivisorPausa(10000);
        Janela.DefinirEcho([Respondidos](const std::string &, int Index) {
            return TEchoAnswer{Respondidos, Respondidos ? 5 + Index : -1, 128, 32, false};
        });
        Janela.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
        Janela.show();
        RodarCiclos(Janela, 200); // warm-up: fonts, caches, thread stacks
        const long Antes = RssKb();
        QElapsedTimer Relogio;
        Relogio.start();
        const int Ciclos = 10000;
        RodarCiclos(Janela, Ciclos);
        const long Depois = RssKb();
        std::printf("\nMemory over %d cycles, %s (echo seam, %lld ms): RSS %ld kB -> %ld kB, growth %ld kB\n", Ciclos,
                    Respondidos ? "every probe answered" : "no probe answered", static_cast<long long>(Relogio.elapsed()),
                    Antes, Depois, Depois - Antes);
    }
}

// From the end of the fifth unanswered cycle to the first request at a local
// fake Bot API (TLS set-up included), and to the first loud sample of the
// alarm sound at a private sound server's null sink; echo seam, short pauses.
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
    QFile::copy(QStringLiteral(VELMORA_ERROR_WAV), Dir.filePath(QStringLiteral("Error.wav")));
    std::unique_ptr<TPulseAudio> Som;
    QString SemSom;
    if (TPulseAudio::Instalado(&SemSom)) {
        Som = std::make_unique<TPulseAudio>();
        if (Som->Iniciar(&SemSom))
            qputenv("PULSE_SERVER", Som->Servidor().toLocal8Bit());
        else
            Som.reset();
    }

    std::vector<double> Atrasos, AtrasosSom;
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
        const bool Gravando = Som && Som->IniciarGravacao();
        Janela.BtnIniciar->click();
        // The run on timers: the click returns at once, the run ends by itself.
        while (Janela.Executando())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        QElapsedTimer Espera;
        Espera.start();
        // The sound (1.2 s) has ended by then.
        while ((Fake.Pedidos().size() < 2 || Espera.elapsed() < 2000) && Espera.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QList<TPedido> Pedidos = Fake.Pedidos();
        if (!Pedidos.isEmpty() && FimDoQuinto > 0)
            Atrasos.push_back((Pedidos.first().FHora - FimDoQuinto) * 1000.0);
        if (Gravando) {
            // The recording's last sample is about now: count back from it.
            const double Fim = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
            const QByteArray Gravado = Som->PararGravacao();
            const auto Trechos = TPulseAudio::TrechosAudiveis(Gravado);
            if (!Trechos.isEmpty() && FimDoQuinto > 0) {
                const double Inicio =
                    Fim - double(Gravado.size() / 2 - Trechos.first().Inicio) / TPulseAudio::Taxa;
                AtrasosSom.push_back((Inicio - FimDoQuinto) * 1000.0);
            }
        }
    }
    TTelegramThread::AguardarTodos(5000);
    if (Atrasos.empty()) {
        std::printf("\nAlarm to first Bot API request: no request arrived\n");
    } else {
        std::sort(Atrasos.begin(), Atrasos.end());
        std::printf("\nEnd of the fifth unanswered cycle to the first request at a local fake Bot API "
                    "(HTTPS set-up included, %zu runs): median %.1f ms, min %.1f, max %.1f\n",
                    Atrasos.size(), Atrasos[Atrasos.size() / 2], Atrasos.front(), Atrasos.back());
    }
    if (AtrasosSom.empty()) {
        std::printf("Alarm evaluation to the first loud sample: no sound measured (%s)\n",
                    Som ? "nothing loud was recorded" : qPrintable(SemSom));
    } else {
        std::sort(AtrasosSom.begin(), AtrasosSom.end());
        std::printf("Alarm evaluation to the first loud sample at a null sink (first alarm of a fresh window, "
                    "the 200 ms pause between the two bots included, %zu runs; target under 300 ms): "
                    "median %.1f ms, min %.1f, max %.1f\n",
                    AtrasosSom.size(), AtrasosSom[AtrasosSom.size() / 2], AtrasosSom.front(), AtrasosSom.back());
    }
}

// Held alarm (Reenviar=1, Bot API down): from the server coming back to the
// first held message arriving. When the host answers at the same moment the
// hold is tried at once; when only the uplink came back it waits out the
// pause it is in (5 s, then 10 s, ...).
void BenchReenvio()
{
    QTemporaryDir Dir;
    TFakeBotApi Fake(Dir.path());
    if (Fake.Iniciar(QStringLiteral("ok")) == 0) {
        std::printf("\nServer back to first held message: fake server did not start\n");
        return;
    }
    Fake.Parar();
    const auto Medir = [&](bool XHostVolta, int XForaMs) -> double {
        const quint16 Porta = TFakeBotApi::PortaLivre();
        QFile::remove(Fake.Log());
        QFile::remove(Dir.filePath(QStringLiteral("Velmora.pendentes")));
        if (!Fake.EscreverIni(Dir.path(), Porta) || !TFakeBotApi::AcrescentarAoIni(Dir.path(), "Reenviar=1\n"))
            return -1;
        TFrmPrincipal Janela(Dir.path());
        Janela.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
        for (int I = 0; I < 5; ++I)
            Janela.SetStatus(0);
        QElapsedTimer Fora;
        Fora.start();
        while (Fora.elapsed() < XForaMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (Fake.Iniciar(QStringLiteral("ok"), QString(), Porta) != Porta)
            return -1;
        const double Volta = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        if (XHostVolta)
            Janela.SetStatus(3);
        QElapsedTimer Espera;
        Espera.start();
        while (Fake.Pedidos().isEmpty() && Espera.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QList<TPedido> Pedidos = Fake.Pedidos();
        Fake.Parar();
        return Pedidos.isEmpty() ? -1 : (Pedidos.first().FHora - Volta) * 1000.0;
    };

    std::vector<double> ComHost;
    for (int Vez = 0; Vez < 5; ++Vez)
        if (const double Ms = Medir(true, 1000); Ms >= 0)
            ComHost.push_back(Ms);
    std::sort(ComHost.begin(), ComHost.end());
    if (ComHost.empty())
        std::printf("\nServer back to first held message: nothing arrived\n");
    else
        std::printf("\nServer back to the first held message arriving, the host answering again at the same "
                    "time (%zu runs): median %.1f ms, min %.1f, max %.1f\n",
                    ComHost.size(), ComHost[ComHost.size() / 2], ComHost.front(), ComHost.back());
    // Tries at about 0, 5 and 15 s: back at 7 s it waits for the third.
    const double SoUplink = Medir(false, 7000);
    std::printf("Server back 7 s after the alarm, the host still silent: first held message %.1f ms later "
                "(the pause it was in)\n", SoUplink);
    TTelegramThread::AguardarTodos(5000);
}

// A link that starts losing one probe in three, with loss 20% over a
// one-minute window: from the first lossy cycle to the degraded alert's
// first request at a local fake Bot API. Echo seam (15 ms answers), real
// pauses, the change once the window is full. The rule can only trip once
// the window holds enough lossy cycles: about 60% of it at 33% loss.
void BenchDegradacao()
{
    QTemporaryDir Dir;
    TFakeBotApi Fake(Dir.path());
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    if (Porta == 0 || !Fake.EscreverIni(Dir.path(), Porta) ||
        !TFakeBotApi::AcrescentarAoIni(Dir.path(), "[Alerta]\nPerdaPct=20\nJanelaMin=1\n")) {
        std::printf("\nDegradation to first Bot API request: fake server did not start\n");
        return;
    }
    auto Perdendo = std::make_shared<std::atomic<bool>>(false);
    TFrmPrincipal Janela(Dir.path());
    Janela.DefinirEcho([Perdendo](const std::string &, int Indice) {
        TEchoAnswer R;
        if (Perdendo->load() && Indice == 2)
            return R;
        R.Exists = true;
        R.PingTime = 15;
        return R;
    });
    Janela.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    Janela.show();
    QElapsedTimer Relogio;
    double Mudanca = 0;
    bool Parado = false;
    QObject::connect(&Janela, &TFrmPrincipal::CicloAvaliado, &Janela, [&] {
        if (Parado)
            return;
        if (Mudanca == 0 && Relogio.elapsed() > 65000) {
            Perdendo->store(true);
            Mudanca = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        } else if (Janela.Alertas().Degradada() || Relogio.elapsed() > 180000) {
            Parado = true;
            QMetaObject::invokeMethod(Janela.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
        }
    });
    Relogio.start();
    Janela.BtnIniciar->click();
    while (Janela.Executando())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    QElapsedTimer Espera;
    Espera.start();
    while (Fake.Pedidos().isEmpty() && Espera.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QList<TPedido> Pedidos = Fake.Pedidos();
    TTelegramThread::AguardarTodos(5000);
    if (Pedidos.isEmpty() || Mudanca == 0)
        std::printf("\nDegradation to first Bot API request: no request arrived\n");
    else
        std::printf("\nA link losing one probe in three from a given cycle on (loss 20%% over 1 min) to the degraded "
                    "alert's first request at a local fake Bot API: %.1f s (the rule alone needs about 36 s)\n",
                    Pedidos.first().FHora - Mudanca);
}

// VmRSS of another process, in kB, or -1.
long VmRssKb(pid_t Pid)
{
    std::ifstream Arquivo("/proc/" + std::to_string(Pid) + "/status");
    std::string Linha;
    while (std::getline(Arquivo, Linha)) {
        if (Linha.rfind("VmRSS:", 0) == 0)
            return std::atol(Linha.c_str() + 6);
    }
    return -1;
}

// SIGTERM first: Velmora then closes its window as on logout.
void Encerrar(pid_t Pid)
{
    kill(Pid, SIGTERM);
    for (int Vez = 0; Vez < 300; ++Vez) {
        if (waitpid(Pid, nullptr, WNOHANG) == Pid)
            return;
        usleep(10000);
    }
    kill(Pid, SIGKILL);
    while (waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

struct TPartida {
    double Ms = -1;  // process start to first painted window
    long RssKb = -1; // a second after that
};

// The first paint is taken from the X server, the same way for any program: a
// damage object on the root window hears of drawing in every window below it,
// and the first drawing after a top-level window was mapped is the program's
// first frame on screen (Qt leaves window backgrounds unset, so mapping alone
// draws nothing). Each run starts a fresh copy in its own directory, as a user
// would start it, so that files Velmora keeps beside itself never carry over.
TPartida MedirPartida(Display *D, int EventoDano, const QString &Programa, const std::vector<char *> &Ambiente)
{
    TPartida Medida;
    QTemporaryDir Dir;
    const QString Copia = Dir.filePath(QFileInfo(Programa).fileName());
    if (!Dir.isValid() || !QFile::copy(Programa, Copia))
        return Medida;
    const QByteArray Caminho = QFile::encodeName(Copia);
    char *Args[] = {const_cast<char *>(Caminho.constData()), nullptr};
    posix_spawn_file_actions_t Acoes;
    posix_spawn_file_actions_init(&Acoes);
    // Qt's warnings (no runtime dir, no session bus) would break up the table.
    posix_spawn_file_actions_addopen(&Acoes, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&Acoes, STDOUT_FILENO, STDERR_FILENO);

    // A new damage object starts out with the whole window in it: emptied, so
    // that the next drawing is reported.
    const Damage Dano = XDamageCreate(D, DefaultRootWindow(D), XDamageReportNonEmpty);
    XDamageSubtract(D, Dano, None, None);
    XSync(D, True); // drops what the run before left queued
    int64_t Inicio = 0;
    int Janelas = 0; // the child's top-level windows still there
    bool Mapeada = false;
    auto Eventos = [&] {
        while (XPending(D)) {
            XEvent E;
            XNextEvent(D, &E);
            if (E.type == CreateNotify)
                ++Janelas;
            else if (E.type == DestroyNotify)
                --Janelas;
            else if (E.type == MapNotify)
                Mapeada = true;
            else if (E.type == EventoDano + XDamageNotify) {
                XDamageSubtract(D, Dano, None, None);
                if (Mapeada && Medida.Ms < 0)
                    Medida.Ms = double(AgoraNs() - Inicio) / 1e6;
            }
        }
    };
    auto Aguardar = [&](int Ms) {
        pollfd Fd{ConnectionNumber(D), POLLIN, 0};
        if (!XPending(D))
            poll(&Fd, 1, Ms);
        Eventos();
    };

    pid_t Pid = 0;
    Inicio = AgoraNs();
    const int Erro = posix_spawn(&Pid, Caminho.constData(), &Acoes, nullptr, Args, Ambiente.data());
    posix_spawn_file_actions_destroy(&Acoes);
    bool Vivo = Erro == 0;
    while (Vivo && Medida.Ms < 0 && AgoraNs() - Inicio < 20000000000) {
        Aguardar(10);
        Vivo = waitpid(Pid, nullptr, WNOHANG) != Pid;
    }
    if (Vivo && Medida.Ms >= 0) {
        usleep(1000000);
        Medida.RssKb = VmRssKb(Pid);
    }
    if (Vivo)
        Encerrar(Pid);
    // Its windows gone before the next run: their removal repaints the root.
    const int64_t Fim = AgoraNs();
    XSync(D, False);
    Eventos();
    while (Janelas > 0 && AgoraNs() - Fim < 5000000000)
        Aguardar(10);
    XDamageDestroy(D, Dano);
    return Medida;
}

void BenchPartida()
{
    TXvfb Servidor;
    std::string Motivo;
    if (!TXvfb::Installed() || !Servidor.Start(&Motivo)) {
        std::printf("\nStart-up to first paint: skipped (%s)\n", TXvfb::Installed() ? Motivo.c_str() : "no Xvfb");
        return;
    }
    Display *D = XOpenDisplay(Servidor.DisplayName().c_str());
    int EventoDano = 0, ErroDano = 0;
    if (!D || !XDamageQueryExtension(D, &EventoDano, &ErroDano)) {
        std::printf("\nStart-up to first paint: skipped (no DAMAGE extension on %s)\n",
                    Servidor.DisplayName().c_str());
        if (D)
            XCloseDisplay(D);
        return;
    }
    XSelectInput(D, DefaultRootWindow(D), SubstructureNotifyMask);

    std::vector<std::string> Variaveis;
    for (char **V = environ; *V; ++V) {
        if (std::strncmp(*V, "DISPLAY=", 8) != 0 && std::strncmp(*V, "QT_QPA_PLATFORM=", 16) != 0 &&
            std::strncmp(*V, "WAYLAND_DISPLAY=", 16) != 0)
            Variaveis.push_back(*V);
    }
    Variaveis.push_back("DISPLAY=" + Servidor.DisplayName());
    Variaveis.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char *> Ambiente;
    for (std::string &V : Variaveis)
        Ambiente.push_back(V.data());
    Ambiente.push_back(nullptr);

    const int Vezes = 10;
    const char *Nomes[] = {"Velmora", "bare Qt"};
    const QString Programas[] = {QString::fromUtf8(VELMORA_BIN), QString::fromUtf8(VELMORA_BARE_BIN)};
    std::vector<double> Ms[2];
    std::vector<long> Rss[2];
    // A first run each that is not kept (disk cache, font cache), then the two
    // take turns so that any drift falls on both alike.
    for (int Vez = -1; Vez < Vezes; ++Vez) {
        for (int P = 0; P < 2; ++P) {
            const TPartida Medida = MedirPartida(D, EventoDano, Programas[P], Ambiente);
            if (Vez >= 0 && Medida.Ms >= 0 && Medida.RssKb >= 0) {
                Ms[P].push_back(Medida.Ms);
                Rss[P].push_back(Medida.RssKb);
            }
        }
    }
    XCloseDisplay(D);
    Servidor.Stop();

    std::printf("\nProcess start to first painted window (Xvfb, xcb, %d runs each) and VmRSS one second later\n",
                Vezes);
    std::printf("%-8s %5s %10s %8s %8s %12s %10s %10s\n", "program", "runs", "median ms", "min ms", "max ms",
                "RSS med kB", "min kB", "max kB");
    for (int P = 0; P < 2; ++P) {
        if (Ms[P].empty()) {
            std::printf("%-8s failed\n", Nomes[P]);
            continue;
        }
        std::sort(Ms[P].begin(), Ms[P].end());
        std::sort(Rss[P].begin(), Rss[P].end());
        std::printf("%-8s %5zu %10.1f %8.1f %8.1f %12ld %10ld %10ld\n", Nomes[P], Ms[P].size(), Ms[P][Ms[P].size() / 2],
                    Ms[P].front(), Ms[P].back(), Rss[P][Rss[P].size() / 2], Rss[P].front(), Rss[P].back());
    }
    if (!Ms[0].empty() && !Ms[1].empty())
        std::printf("Velmora/bare: time x%.2f, memory x%.2f\n", Ms[0][Ms[0].size() / 2] / Ms[1][Ms[1].size() / 2],
                    double(Rss[0][Rss[0].size() / 2]) / double(Rss[1][Rss[1].size() / 2]));
}

// Where the break is, against a chain of namespaces (this machine, router,
// provider, host, a reference host): a trace of the path while all answer,
// a trace whose host is silent (it ends after three silent hops), and from
// the alarm to the latch naming the cause. Runs inside the chain's first
// namespace, so it goes last.
void BenchCausa()
{
    TCadeiaRede Cadeia;
    std::string Erro;
    if (!Cadeia.Criar(&Erro)) {
        std::printf("\nCause and trace: no namespace chain (%s)\n", Erro.c_str());
        return;
    }
    TCadeiaRede::TDentro Dentro(Cadeia, TCadeiaRede::Maquina);
    IRotas *Rotas = Servicos().FRotas;
    if (Dentro.Falhou() || !Rotas)
        return;
    const auto Tracar = [&](int Vezes) {
        std::vector<double> Ms;
        size_t Saltos = 0;
        for (int I = 0; I < Vezes; ++I) {
            QElapsedTimer T;
            T.start();
            const TRastro R = Rastrear(*Rotas, TCadeiaRede::EnderecoDestino, TRastro::NoAlarme, 0);
            Ms.push_back(double(T.nsecsElapsed()) / 1e6);
            Saltos = R.FSaltos.size();
        }
        std::sort(Ms.begin(), Ms.end());
        return std::pair{Ms[Ms.size() / 2], Saltos};
    };
    const auto [Inteiro, SaltosInteiro] = Tracar(10);
    std::printf("\nTrace of the namespace chain, every hop answering (%zu hops, 3 probes each, median of 10): "
                "%.1f ms\n", SaltosInteiro, Inteiro);
    Cadeia.IgnorarEco(TCadeiaRede::Destino, true);
    const auto [Mudo, SaltosMudo] = Tracar(3);
    std::printf("Trace with the host silent (%zu hops, the last three silent, 1 s wait each, median of 3): "
                "%.1f ms\n", SaltosMudo, Mudo);

    QTemporaryDir Dir;
    TFakeBotApi Fake(Dir.path());
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    if (Porta == 0 || !Fake.EscreverIni(Dir.path(), Porta, QString(), QString()) ||
        !TFakeBotApi::AcrescentarAoIni(Dir.path(), QByteArray("[Alerta]\nReferencias=") +
                                                        TCadeiaRede::EnderecoReferencia + "\n"))
        return;
    std::vector<double> Atrasos;
    std::vector<int> Ciclos;
    for (int Vez = 0; Vez < 3; ++Vez) {
        TFrmPrincipal Janela(Dir.path());
        Janela.EditEndereco->setEditText(QString::fromLatin1(TCadeiaRede::EnderecoDestino));
        Janela.show();
        QElapsedTimer Desde;
        int CiclosDesde = -1;
        double Atraso = -1;
        QObject::connect(Janela.Saidas(), &TSaidas::Alarme, &Janela, [&] {
            if (CiclosDesde < 0) {
                Desde.start();
                CiclosDesde = 0;
            }
        });
        const auto Ver = [&] {
            if (Atraso < 0 && CiclosDesde >= 0 && Janela.LblAlarme->text().contains(QStringLiteral(" — ")))
                Atraso = double(Desde.nsecsElapsed()) / 1e6;
        };
        QObject::connect(Janela.Saidas(), &TSaidas::CausaMudou, &Janela, Ver);
        QObject::connect(&Janela, &TFrmPrincipal::CicloAvaliado, &Janela, [&](int) {
            Ver();
            if (CiclosDesde >= 0 && (Atraso >= 0 || ++CiclosDesde > 3))
                QMetaObject::invokeMethod(Janela.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
        });
        Janela.BtnIniciar->click();
        while (Janela.Executando())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (Atraso >= 0) {
            Atrasos.push_back(Atraso);
            Ciclos.push_back(CiclosDesde);
        }
    }
    TTelegramThread::AguardarTodos(5000);
    if (Atrasos.empty()) {
        std::printf("Alarm to the cause in the latch: no cause shown\n");
        return;
    }
    std::printf("Alarm to the cause in the latch (the host silent, %zu runs): %s ms, %s cycles after the alarm "
                "(target: at most one)\n",
                Atrasos.size(), [&] {
                    std::string T;
                    for (double A : Atrasos)
                        T += (T.empty() ? "" : ", ") + std::to_string(int(A));
                    return T;
                }().c_str(),
                [&] {
                    std::string T;
                    for (int C : Ciclos)
                        T += (T.empty() ? "" : ", ") + std::to_string(C);
                    return T;
                }().c_str());
}

} // namespace

int main(int argc, char **argv)
{
    InstalarPlataforma();
    // With a section name, only that one: rtt, partida, eventos, rota, cpu, memoria, alarme, reenvio,
    // degradacao, historico, causa, nomes.
    const std::string So = argc > 1 ? argv[1] : "";
    auto Rodar = [&So](const char *Nome) { return So.empty() || So == Nome; };
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Namespaces first: they fork, and want a parent without other threads.
    if (Rodar("rtt"))
        BenchRtt();
    if (Rodar("partida"))
        BenchPartida();
    if (Rodar("eventos"))
        BenchEventos();
    if (Rodar("rota"))
        BenchRota();

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    DefinirModuloGraficos(TabelaGraficos());
    if (Rodar("cpu"))
        BenchCpu();
    if (Rodar("memoria"))
        BenchMemoria();
    if (Rodar("alarme"))
        BenchAlarme();
    if (Rodar("reenvio"))
        BenchReenvio();
    if (Rodar("degradacao"))
        BenchDegradacao();
    if (Rodar("historico"))
        BenchHistorico();
    if (Rodar("causa"))
        BenchCausa();
    if (Rodar("nomes"))
        BenchNomes();
    return 0;
}

#endif

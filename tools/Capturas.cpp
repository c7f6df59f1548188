// velmora_capturas: the pictures of the main window and of the history's
// chart the README shows.
// scripts/capturas.sh runs it under a private Xvfb, so they can be made again
// whenever the window changes. The probes are answered by the echo seam:
// nothing leaves the machine, and the folder it uses holds no Velmora.ini,
// so no Telegram message is sent either.
//
//     velmora_capturas OUTPUT_FOLDER

#include "core/historico/Historico.h"
#include "platform/Plataforma.h"
#include "ui/graficos/JanelaHistorico.h"
#include "ui/ModuloGraficos.h"
#include "ui/PaginaRota.h"
#include "ui/uprincipal.h"

#include <QApplication>
#include <QEventLoop>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QThread>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// A cycle takes about 65 ms instead of 1.3 s; the log reads the same.
constexpr int CDivisorPausa = 20;
// Cycles shown before the picture of a run going on.
constexpr int CCiclosMonitorando = 4;
// Answered cycles before the host goes silent in the alarm picture, so that
// "Resultado" has reply times and a loss to show: with the five silent ones
// and the probe the stop cuts short, 16 of 64 lost, a round 25% in any locale.
constexpr int CCiclosAntesDaQueda = 16;

// Around 12 ms, a little apart per probe, as a router on the LAN answers.
TEchoAnswer Resposta(int XIndice)
{
    TEchoAnswer R;
    R.Exists = true;
    R.PingTime = 11 + XIndice % 3;
    R.TTL = 64;
    R.PacketSize = 32;
    return R;
}

// A path of documentation addresses that no packet ever reaches: the
// router, the provider's edge (which limits its ICMP answers: one in three
// lost there alone) and the host. Nothing is sent; the answers are made here.
class TRotasDaFoto : public IRotas {
public:
    TRotaLocal Rota(const std::string &) override
    {
        TRotaLocal R;
        R.FTemRota = true;
        R.FGateway = "192.168.0.1";
        R.FInterface = "wlan0";
        return R;
    }
    TSondaSalto Sondar(const std::string &, int XTtl, int) override
    {
        TSondaSalto S;
        const int N = FVez[size_t(std::clamp(XTtl, 1, 3) - 1)]++;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        switch (XTtl) {
        case 1:
            // The router is down in the alarm's picture.
            if (FRoteadorMudo)
                return S;
            S = {TSondaSalto::Expirou, "192.168.0.1", 600 + N % 5 * 40, false};
            break;
        case 2:
            if (N % 3 == 0)
                return S;
            S = {TSondaSalto::Expirou, "198.51.100.1", 8200 + N % 7 * 300, false};
            break;
        default:
            S = {TSondaSalto::Destino, "203.0.113.10", 12400 + N % 5 * 250, false};
            break;
        }
        return S;
    }
    std::string NomeReverso(const std::string &XEndereco, int) override
    {
        if (XEndereco == "192.168.0.1")
            return "roteador.lan";
        if (XEndereco == "198.51.100.1")
            return "borda.provedor.example";
        return "servidor.example";
    }
    bool FRoteadorMudo = false;

private:
    std::array<std::atomic<int>, 3> FVez{};
};

void Preparar(TFrmPrincipal &XJanela, TEchoFunc XEcho, IRotas *XRotas = nullptr)
{
    XJanela.DefinirDivisorPausa(CDivisorPausa);
    XJanela.DefinirEcho(std::move(XEcho), XRotas);
    XJanela.DefinirAlvo(QStringLiteral("127.0.0.1"), QStringLiteral("roteador"));
    XJanela.show();
    // Fonts and the style are settled only once the server has shown it.
    QElapsedTimer Espera;
    Espera.start();
    while ((!XJanela.windowHandle() || !XJanela.windowHandle()->isExposed()) && Espera.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Salvar(TFrmPrincipal &XJanela, const QString &XArquivo)
{
    // Pending layouts (the status bar's labels) and repaints first.
    for (int Vez = 0; Vez < 3; ++Vez) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    if (!XJanela.grab().save(XArquivo, "PNG")) {
        std::fprintf(stderr, "velmora_capturas: cannot write %s\n", qPrintable(XArquivo));
        return false;
    }
    std::printf("%s\n", qPrintable(XArquivo));
    return true;
}

// The run going on: "Andamento" with the last cycle's probes, the green light.
// Starts the run and waits for its end: the click returns at once.
void RodarAteOFim(TFrmPrincipal &XJanela)
{
    QEventLoop TmpLaco;
    QObject::connect(&XJanela, &TFrmPrincipal::ExecucaoTerminada, &TmpLaco, &QEventLoop::quit);
    XJanela.BtnIniciar->click();
    if (XJanela.Executando())
        TmpLaco.exec();
}

bool Monitorando(const QString &XPasta, const QString &XDados)
{
    TFrmPrincipal Janela(XDados);
    Preparar(Janela, [](const std::string &, int XIndice) { return Resposta(XIndice); });
    bool Salvo = false, Parado = false;
    // The picture is taken between two cycles, and the stop is a click
    // queued for the run to see.
    QObject::connect(&Janela, &TFrmPrincipal::CicloAvaliado, &Janela, [&] {
        if (Parado || Janela.Resultado().Contador < CCiclosMonitorando * 3)
            return;
        Parado = true;
        Salvo = Salvar(Janela, QDir(XPasta).filePath(QStringLiteral("janela-monitorando.png")));
        QMetaObject::invokeMethod(Janela.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
    });
    RodarAteOFim(Janela);
    return Salvo;
}

// The host silent for five cycles: the red light, the alarm latch and
// "Reconhecer" in the status bar, the run stopped with its statistics.
bool Alarme(const QString &XPasta, const QString &XDados)
{
    auto Respondendo = std::make_shared<std::atomic<bool>>(true);
    TFrmPrincipal Janela(XDados);
    // The router silent too: the latch says so.
    TRotasDaFoto Rotas;
    Rotas.FRoteadorMudo = true;
    Preparar(
        Janela,
        [Respondendo](const std::string &, int XIndice) {
            return Respondendo->load() ? Resposta(XIndice) : TEchoAnswer{};
        },
        &Rotas);
    Janela.DefinirAlvo(QStringLiteral("203.0.113.10"), QStringLiteral("servidor"));
    int Ciclos = 0;
    bool Parado = false;
    QObject::connect(&Janela, &TFrmPrincipal::CicloAvaliado, &Janela, [&] {
        if (++Ciclos == CCiclosAntesDaQueda)
            Respondendo->store(false);
        // A run that never alarms stops too, and is said below.
        if (!Parado && (Janela.ComFalha() || Ciclos > CCiclosAntesDaQueda + 20)) {
            Parado = true;
            QMetaObject::invokeMethod(Janela.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
        }
    });
    RodarAteOFim(Janela);
    Janela.Saidas()->Trabalhos().Esperar();
    if (!Janela.ComFalha() || !Janela.LblAlarme->isVisible()) {
        std::fprintf(stderr, "velmora_capturas: the alarm was not raised\n");
        return false;
    }
    return Salvar(Janela, QDir(XPasta).filePath(QStringLiteral("janela-alarme.png")));
}

// Two hours of a link as a chart shows it, from rows written here: a
// steady 12 ms with some jitter, twenty minutes losing a probe in five (the
// degraded alert), an outage that raised the alarm, a spike far above the
// rest, and ten minutes asleep.
bool Grafico(const QString &XPasta, const QString &XDados)
{
    const QString Db = QDir(XDados).filePath(QStringLiteral("grafico.db"));
    const int64_t Fim = QDateTime::currentMSecsSinceEpoch() / 60000 * 60000;
    const int64_t Inicio = Fim - 2 * 3600000LL;
    {
        THistorico H(Db, TRetencao{100000, 100000});
        uint32_t Semente = 12345;
        const auto Acaso = [&Semente] { return (Semente = Semente * 1103515245u + 12345u) >> 16 & 0x7FFF; };
        const int64_t Degradado = Inicio + 30 * 60000, FimDegradado = Degradado + 20 * 60000;
        const int64_t Queda = Inicio + 75 * 60000, FimQueda = Queda + 40000;
        const int64_t Sono = Inicio + 95 * 60000, FimSono = Sono + 10 * 60000;
        for (int64_t T = Inicio; T < Fim; T += 2000) {
            if (T >= Sono && T < FimSono)
                continue;
            TCicloHistorico C;
            C.FInicioMs = T;
            for (int I = 0; I < 3; ++I) {
                const bool Perdido = (T >= Queda && T < FimQueda) ||
                                     (T >= Degradado && T < FimDegradado && Acaso() % 5 == 0);
                C.FTemposUs[size_t(I)] = Perdido ? -1 : 11000 + int32_t(Acaso() % 4000) + (T >= Degradado && T < FimDegradado ? 9000 : 0);
            }
            if (T == Inicio + 50 * 60000)
                C.FTemposUs[0] = 480000;
            H.Registrar(QStringLiteral("127.0.0.1"), C);
            if (T == Queda + 10000)
                H.Alarme(QStringLiteral("127.0.0.1"), T);
            if (T == Degradado + 5 * 60000)
                H.Degradada(QStringLiteral("127.0.0.1"), T, true);
            if (T == FimDegradado + 5 * 60000)
                H.Degradada(QStringLiteral("127.0.0.1"), T, false);
            if (T == Sono - 2000)
                H.Pausa(QStringLiteral("127.0.0.1"), TPausaHistorico{T, FimSono, TPausaHistorico::Suspenso, 0});
        }
        H.Esvaziar();
    }
    std::unique_ptr<QWidget> Janela(TabelaGraficos()->CriarJanela(Db, QStringLiteral("127.0.0.1")));
    auto *Historico = static_cast<TJanelaHistorico *>(Janela.get());
    Historico->resize(1000, 600);
    Historico->show();
    QEventLoop TmpLaco;
    QObject::connect(Historico, &TJanelaHistorico::Carregado, &TmpLaco, &QEventLoop::quit);
    Historico->MostrarFaixa(Inicio, Fim);
    TmpLaco.exec();
    for (int Vez = 0; Vez < 3; ++Vez) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    const QString Arquivo = QDir(XPasta).filePath(QStringLiteral("grafico-historico.png"));
    if (!Historico->grab().save(Arquivo, "PNG")) {
        std::fprintf(stderr, "velmora_capturas: cannot write %s\n", qPrintable(Arquivo));
        return false;
    }
    std::printf("%s\n", qPrintable(Arquivo));
    return true;
}

// The "Rota" page over the path above, after some seconds of rounds.
bool Rota(const QString &XPasta, const QString &XDados)
{
    TRotasDaFoto Rotas;
    TServicos TmpServicos = Servicos();
    TmpServicos.FRotas = &Rotas;
    InstalarServicos(TmpServicos);
    TFrmPrincipal Janela(XDados);
    Preparar(Janela, [](const std::string &, int XIndice) { return Resposta(XIndice); });
    Janela.DefinirAlvo(QStringLiteral("203.0.113.10"), QStringLiteral("servidor"));
    // Wide enough for the note of the hop that limits its answers.
    Janela.resize(900, Janela.height());
    Janela.TabRota->DefinirIntervalo(50);
    Janela.PageControl->setCurrentWidget(Janela.TabRota);
    QElapsedTimer Espera;
    Espera.start();
    while (Espera.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool Salvo = Salvar(Janela, QDir(XPasta).filePath(QStringLiteral("janela-rota.png")));
    Janela.PageControl->setCurrentWidget(Janela.TabStatus);
    return Salvo;
}

} // namespace

int main(int argc, char **argv)
{
    InstalarPlataforma();
    QApplication App(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString Pasta = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(Pasta)) {
        std::fprintf(stderr, "velmora_capturas: cannot create %s\n", qPrintable(Pasta));
        return 1;
    }
    // The charts linked in: the history page never looks for the module.
    DefinirModuloGraficos(TabelaGraficos());

    // A fresh folder: no address book, no settings, no alarm sound.
    QTemporaryDir Dados(QDir::tempPath() + QStringLiteral("/velmora-XXXXXX"));
    if (!Dados.isValid()) {
        std::fprintf(stderr, "velmora_capturas: no temporary folder\n");
        return 1;
    }
    const bool Ok = Monitorando(Pasta, Dados.path()) && Alarme(Pasta, Dados.path()) && Grafico(Pasta, Dados.path()) &&
                    Rota(Pasta, Dados.path());
    return Ok ? 0 : 1;
}

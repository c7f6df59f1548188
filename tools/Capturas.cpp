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
#include "ui/uprincipal.h"

#include <QApplication>
#include <QEventLoop>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWindow>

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

void Preparar(TFrmPrincipal &XJanela, TEchoFunc XEcho)
{
    XJanela.DefinirDivisorPausa(CDivisorPausa);
    XJanela.DefinirEcho(std::move(XEcho));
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
    Preparar(Janela, [Respondendo](const std::string &, int XIndice) {
        return Respondendo->load() ? Resposta(XIndice) : TEchoAnswer{};
    });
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
    const bool Ok = Monitorando(Pasta, Dados.path()) && Alarme(Pasta, Dados.path()) && Grafico(Pasta, Dados.path());
    return Ok ? 0 : 1;
}

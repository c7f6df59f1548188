/*
 * Runs a PulseAudio daemon in a temporary dir and records what is played into its null sink.
 * Iniciar brings up the daemon, then a silent playback stream, then makes a trial recording; a
 * failure on the way ends in Parar. A recording is a parec process writing to a file in that dir,
 * which PararGravacao reads once parec has ended. Clients, including the pactl runs that the waits
 * poll, find the daemon through the socket path from Servidor. Pico and TrechosAudiveis work on
 * the returned bytes alone and need no daemon.
 */
#include "PulseAudio.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <sys/types.h>

namespace {

// Polls XCondicao about every 20 ms. The deadline is looked at after a failed try, so a condition
// that holds at once succeeds even with XMs 0, and a slow condition can overrun XMs.
bool Esperar(const std::function<bool()> &XCondicao, int XMs)
{
    const QDeadlineTimer TmpPrazo(XMs);
    while (!XCondicao()) {
        if (TmpPrazo.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Our children end with the test process even when it crashes.
void MorrerComPai(QProcess &XProcesso)
{
    // Runs in the child between fork and exec, so it must stay a bare system call. Linux sends the
    // signal when the thread that started the child ends, so start these from a thread that
    // outlives them.
    XProcesso.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

} // namespace

// The modifiers must be in place before the first start; they then hold for later starts of the
// same QProcess objects too.
TPulseAudio::TPulseAudio() : FDir(QDir::tempPath() + QStringLiteral("/velmora-pulse-XXXXXX"))
{
    MorrerComPai(FDaemon);
    MorrerComPai(FSilencio);
    MorrerComPai(FGravador);
}

TPulseAudio::~TPulseAudio()
{
    // The processes end here, while the temporary dir holding their socket and recording still
    // exists.
    Parar();
}

// XFalta gets the first missing name in list order and is left untouched when nothing is missing.
bool TPulseAudio::Instalado(QString *XFalta)
{
    for (const char *TmpNome : {"pulseaudio", "pactl", "parec", "pacat"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(TmpNome)).isEmpty()) {
            if (XFalta)
                *XFalta = QString::fromLatin1(TmpNome);
            return false;
        }
    }
    return true;
}

QString TPulseAudio::Servidor() const
{
    return QStringLiteral("unix:") + FDir.filePath(QStringLiteral("native"));
}

QProcessEnvironment TPulseAudio::AmbienteCliente() const
{
    QProcessEnvironment TmpAmb = QProcessEnvironment::systemEnvironment();
    TmpAmb.insert(QStringLiteral("PULSE_SERVER"), Servidor());
    return TmpAmb;
}

// True when pactl exited normally with code 0. XSaida is filled even when pactl reports an error,
// but not when it failed to start or ran past 5 s.
bool TPulseAudio::Pactl(const QStringList &XArgs, QByteArray *XSaida) const
{
    QProcess TmpP;
    TmpP.setProcessEnvironment(AmbienteCliente());
    TmpP.start(QStringLiteral("pactl"), XArgs);
    if (!TmpP.waitForFinished(5000)) {
        Encerrar(TmpP, false);
        return false;
    }
    if (XSaida)
        *XSaida = TmpP.readAllStandardOutput();
    // The exit code means nothing after a crash, hence the check of the exit status first.
    return TmpP.exitStatus() == QProcess::NormalExit && TmpP.exitCode() == 0;
}

// Can block for up to 10 s: 5 s after the polite signal and 5 s more after the kill. Does nothing
// for a process that is not running, so repeated calls are harmless.
void TPulseAudio::Encerrar(QProcess &XProcesso, bool XInterromper)
{
    if (XProcesso.state() == QProcess::NotRunning)
        return;
    // parec ends cleanly on SIGINT; the others on SIGTERM.
    if (XInterromper)
        ::kill(pid_t(XProcesso.processId()), SIGINT);
    else
        XProcesso.terminate();
    if (!XProcesso.waitForFinished(5000)) {
        XProcesso.kill();
        XProcesso.waitForFinished(5000);
    }
}

// With -n the default script is not loaded, so the daemon has just the two modules named here, and
// the idle time of -1 keeps it up without clients. The order is daemon, silence, trial recording,
// as each needs the one before.
bool TPulseAudio::Iniciar(QString *XErro)
{
    // Takes what the daemon has logged so far, then stops whatever was started. It returns false
    // so that callers can return its result directly.
    auto Falhou = [&](const QString &XPorque) {
        if (XErro)
            *XErro = XPorque + QStringLiteral(": ") + QString::fromLocal8Bit(FDaemon.readAllStandardError());
        Parar();
        return false;
    };
    if (!FDir.isValid())
        return Falhou(QStringLiteral("no temporary dir"));

    // Everything the daemon keeps goes under the temp dir, so it neither
    // meets nor disturbs another daemon of the same user. As root it only
    // warns that it is not meant for root.
    QProcessEnvironment TmpAmb = QProcessEnvironment::systemEnvironment();
    for (const char *TmpVar : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        TmpAmb.insert(QString::fromLatin1(TmpVar), FDir.path());
    TmpAmb.remove(QStringLiteral("PULSE_SERVER"));
    TmpAmb.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    FDaemon.setProcessEnvironment(TmpAmb);
    FDaemon.setWorkingDirectory(FDir.path());
    // The sink first: once the socket takes clients the sink is there.
    FDaemon.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=no"),
                   QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                   QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                   QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"),
                   QStringLiteral("--log-level=error"),
                   QStringLiteral("--load=module-null-sink sink_name=") + Sink(),
                   QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") +
                       FDir.filePath(QStringLiteral("native"))});
    // This tells only that the process was launched; the socket and the sink are waited for below.
    if (!FDaemon.waitForStarted(5000))
        return Falhou(QStringLiteral("pulseaudio did not start"));

    const QByteArray TmpEsperado = "Default Sink: " + Sink().toLatin1();
    const bool TmpPronto = Esperar(
        [&] {
            QByteArray TmpSaida;
            // The state is checked first, so that no pactl is launched when the daemon has already
            // ended.
            return FDaemon.state() == QProcess::Running && Pactl({QStringLiteral("info")}, &TmpSaida) &&
                   TmpSaida.contains(TmpEsperado);
        },
        10000);
    if (!TmpPronto)
        return Falhou(QStringLiteral("pulseaudio did not come up with the null sink as default"));

    // An idle null sink hands its monitor audio in blocks of seconds, so a
    // short recording may come back empty; a stream of zeros keeps it
    // running and the recording continuous, without adding any sound.
    FSilencio.setProcessEnvironment(AmbienteCliente());
    FSilencio.start(QStringLiteral("pacat"),
                    {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                     QStringLiteral("--rate=44100"), QStringLiteral("--channels=1"),
                     QStringLiteral("--latency-msec=50"), QStringLiteral("--device=") + Sink(),
                     QStringLiteral("/dev/zero")});
    if (!FSilencio.waitForStarted(5000))
        return Falhou(QStringLiteral("pacat did not start"));
    if (!EsperarFluxo(FSilencio, QStringLiteral("sink-inputs")))
        return Falhou(QStringLiteral("pacat did not connect: ") +
                      QString::fromLocal8Bit(FSilencio.readAllStandardError()));

    // The first recording of a fresh daemon may come back empty while the
    // sink settles: settle it here, so every test's recording is whole.
    const bool TmpGrava = Esperar(
        [&] {
            if (!IniciarGravacao())
                return false;
            QThread::msleep(200);
            // A tenth of a second at 2 bytes a sample: 44100 / 10 * 2 = 8820 bytes. The 200 ms
            // pause would ideally give 17640, so half of it is enough to pass.
            return PararGravacao().size() >= Taxa / 10 * 2;
        },
        10000);
    if (!TmpGrava)
        return Falhou(QStringLiteral("the sink's monitor records nothing"));
    return true;
}

// Finds the stream by the process id that the client library reports to the daemon. A process that
// ends early is noticed on each try, but the wait still runs to its deadline.
bool TPulseAudio::EsperarFluxo(const QProcess &XProcesso, const QString &XLista) const
{
    return Esperar(
        [&] {
            QByteArray TmpSaida;
            return XProcesso.state() == QProcess::Running && Pactl({QStringLiteral("list"), XLista}, &TmpSaida) &&
                   TmpSaida.contains("application.process.id = \"" + QByteArray::number(XProcesso.processId()) +
                                     '"');
        },
        10000);
}

void TPulseAudio::Parar()
{
    // Clients go before the daemon, so that parec can still finish its file in order.
    Encerrar(FGravador, true);
    Encerrar(FSilencio, false);
    Encerrar(FDaemon, false);
}

// Ends a recording that is still running and removes its file, so its samples cannot be taken for
// those of the new one.
bool TPulseAudio::IniciarGravacao(QString *XErro)
{
    Encerrar(FGravador, true);
    const QString TmpArq = FDir.filePath(QStringLiteral("gravacao.raw"));
    QFile::remove(TmpArq);
    FGravador.setProcessEnvironment(AmbienteCliente());
    FGravador.setStandardOutputFile(TmpArq);
    FGravador.start(QStringLiteral("parec"),
                    {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                     QStringLiteral("--channels=1"), QStringLiteral("--device=") + Sink() + QStringLiteral(".monitor"),
                     // Else the server hands over audio in 2 s fragments and
                     // a shorter recording comes back empty.
                     QStringLiteral("--latency-msec=20")});
    if (!FGravador.waitForStarted(5000)) {
        if (XErro)
            *XErro = QStringLiteral("parec did not start");
        return false;
    }
    // Recording for real once its stream shows up on the daemon.
    if (!EsperarFluxo(FGravador, QStringLiteral("source-outputs"))) {
        if (XErro)
            *XErro = QStringLiteral("parec did not connect: ") +
                     QString::fromLocal8Bit(FGravador.readAllStandardError());
        Encerrar(FGravador, true);
        return false;
    }
    return true;
}

// Empty when there is no file to read. The file stays, so a second call returns the same bytes
// until the next IniciarGravacao.
QByteArray TPulseAudio::PararGravacao()
{
    // Only what parec wrote before it ended is in the file.
    Encerrar(FGravador, true);
    QFile TmpArq(FDir.filePath(QStringLiteral("gravacao.raw")));
    if (!TmpArq.open(QIODevice::ReadOnly))
        return {};
    return TmpArq.readAll();
}

int TPulseAudio::Pico(const QByteArray &XAmostras)
{
    int TmpPico = 0;
    for (qsizetype TmpI = 0; TmpI + 1 < XAmostras.size(); TmpI += 2) {
        // Low byte first: bytes 0x00 0x80 give -32768. Widening to int before qAbs lets that
        // become 32768, which qint16 cannot hold. An odd byte at the end is ignored, and no
        // samples give 0.
        const qint16 TmpAmostra = qint16(quint8(XAmostras[TmpI]) | (quint8(XAmostras[TmpI + 1]) << 8));
        TmpPico = qMax(TmpPico, qAbs(int(TmpAmostra)));
    }
    return TmpPico;
}

QList<TPulseAudio::TTrecho> TPulseAudio::TrechosAudiveis(const QByteArray &XAmostras, int XLimiar)
{
    // 44100 / 100 = 441 samples, or 10 ms. A tail shorter than a window is left out: of 1000
    // samples, the windows at 0 and 441 are measured and the last 118 are not.
    constexpr qsizetype CJanela = Taxa / 100;
    const qsizetype TmpTotal = XAmostras.size() / 2;
    QList<TTrecho> TmpTrechos;
    bool TmpAudivel = false;
    for (qsizetype TmpIni = 0; TmpIni + CJanela <= TmpTotal; TmpIni += CJanela) {
        double TmpSoma = 0;
        for (qsizetype TmpI = TmpIni; TmpI < TmpIni + CJanela; ++TmpI) {
            const double TmpA = qint16(quint8(XAmostras[2 * TmpI]) | (quint8(XAmostras[2 * TmpI + 1]) << 8));
            TmpSoma += TmpA * TmpA;
        }
        // A window whose RMS equals XLimiar still counts as quiet.
        const bool TmpAlto = std::sqrt(TmpSoma / CJanela) > XLimiar;
        // A stretch grows while the window before was loud too. With windows 0, 1 and 3 loud and 2
        // quiet the result is [0, 882) and [1323, 1764).
        if (TmpAlto && TmpAudivel)
            TmpTrechos.last().Fim = TmpIni + CJanela;
        else if (TmpAlto)
            TmpTrechos.append({TmpIni, TmpIni + CJanela});
        TmpAudivel = TmpAlto;
    }
    return TmpTrechos;
}

#pragma once

// A private PulseAudio daemon for one test: its own runtime dir, a unix
// socket there and a null sink (velmora_teste) as the default sink, whose
// monitor can be recorded to see whether anything was played.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TPulseAudio {
public:
    TPulseAudio();
    ~TPulseAudio(); // stops the recording and the daemon
    TPulseAudio(const TPulseAudio &) = delete;
    TPulseAudio &operator=(const TPulseAudio &) = delete;

    // Whether pulseaudio, pactl, parec and pacat are installed; XFalta names the one missing.
    static bool Instalado(QString *XFalta = nullptr);

    // Starts the daemon and waits until it takes clients with the null sink
    // as default. XErro says what failed otherwise.
    bool Iniciar(QString *XErro = nullptr);
    void Parar();

    // For PULSE_SERVER, e.g. "unix:/tmp/velmora-pulse-XXXXXX/native".
    QString Servidor() const;
    static QString Sink() { return QStringLiteral("velmora_teste"); }

    // Records the sink's monitor (s16le, mono, 44100 Hz); whatever is played
    // after IniciarGravacao returned true is in what PararGravacao returns.
    bool IniciarGravacao(QString *XErro = nullptr);
    QByteArray PararGravacao();

    // Largest absolute sample value of s16le samples.
    static int Pico(const QByteArray &XAmostras);

    // The loud stretches of a recording, in samples [Inicio, Fim): 10 ms
    // windows whose RMS exceeds XLimiar, adjacent windows joined. A sound
    // that starved on its way to the server shows as several stretches.
    struct TTrecho {
        qsizetype Inicio = 0;
        qsizetype Fim = 0;
        double Segundos() const { return double(Fim - Inicio) / Taxa; }
    };
    static QList<TTrecho> TrechosAudiveis(const QByteArray &XAmostras, int XLimiar = 1000);
    static constexpr int Taxa = 44100;

private:
    QProcessEnvironment AmbienteCliente() const;
    bool Pactl(const QStringList &XArgs, QByteArray *XSaida = nullptr) const;
    // Waits until a stream of XProcesso is on the daemon's XLista (sink-inputs, source-outputs).
    bool EsperarFluxo(const QProcess &XProcesso, const QString &XLista) const;
    static void Encerrar(QProcess &XProcesso, bool XInterromper);

    QTemporaryDir FDir;
    QProcess FDaemon;
    QProcess FSilencio; // plays zeros, see Iniciar
    QProcess FGravador;
};

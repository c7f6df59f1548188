// The alarm sound: the WAV we generate, and what TSomAlarme actually plays,
// recorded from the null sink of a private PulseAudio daemon. The calling
// thread only sleeps while the sound plays, as the monitoring loop does in
// its pauses: nothing here turns an event loop.

#include "Execucao.h"
#include "PulseAudio.h"
#include "Xvfb.h"
#include "platform/SomAlarme.h"
#include "ui/uprincipal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace {

struct TWav {
    quint16 Formato = 0;
    quint16 Canais = 0;
    quint32 Taxa = 0;
    quint32 BytesPorSegundo = 0;
    quint16 BytesPorQuadro = 0;
    quint16 Bits = 0;
    QByteArray Dados;
};

quint32 Le(const QByteArray &XBuf, qsizetype XPos, int XBytes)
{
    quint32 TmpValor = 0;
    for (int TmpI = XBytes - 1; TmpI >= 0; --TmpI)
        TmpValor = (TmpValor << 8) | quint8(XBuf[XPos + TmpI]);
    return TmpValor;
}

// Walks the RIFF chunks; nullopt when the file is not a WAV with fmt and data.
std::optional<TWav> LerWav(const QByteArray &XBuf)
{
    if (XBuf.size() < 12 || !XBuf.startsWith("RIFF") || XBuf.mid(8, 4) != "WAVE" ||
        Le(XBuf, 4, 4) != quint32(XBuf.size() - 8))
        return std::nullopt;
    TWav TmpWav;
    bool TmpTemFmt = false;
    bool TmpTemDados = false;
    for (qsizetype TmpPos = 12; TmpPos + 8 <= XBuf.size();) {
        const QByteArray TmpId = XBuf.mid(TmpPos, 4);
        const quint32 TmpTam = Le(XBuf, TmpPos + 4, 4);
        if (TmpPos + 8 + qsizetype(TmpTam) > XBuf.size())
            return std::nullopt;
        if (TmpId == "fmt " && TmpTam >= 16) {
            TmpWav.Formato = quint16(Le(XBuf, TmpPos + 8, 2));
            TmpWav.Canais = quint16(Le(XBuf, TmpPos + 10, 2));
            TmpWav.Taxa = Le(XBuf, TmpPos + 12, 4);
            TmpWav.BytesPorSegundo = Le(XBuf, TmpPos + 16, 4);
            TmpWav.BytesPorQuadro = quint16(Le(XBuf, TmpPos + 20, 2));
            TmpWav.Bits = quint16(Le(XBuf, TmpPos + 22, 2));
            TmpTemFmt = true;
        } else if (TmpId == "data") {
            TmpWav.Dados = XBuf.mid(TmpPos + 8, TmpTam);
            TmpTemDados = true;
        }
        TmpPos += 8 + TmpTam + (TmpTam & 1);
    }
    if (!TmpTemFmt || !TmpTemDados)
        return std::nullopt;
    return TmpWav;
}

QByteArray LerArquivo(const QString &XCaminho)
{
    QFile TmpArq(XCaminho);
    return TmpArq.open(QIODevice::ReadOnly) ? TmpArq.readAll() : QByteArray();
}

bool Gravar(const QString &XCaminho, const QByteArray &XConteudo)
{
    QFile TmpArq(XCaminho);
    return TmpArq.open(QIODevice::WriteOnly | QIODevice::Truncate) && TmpArq.write(XConteudo) == XConteudo.size();
}

// What the null sink's monitor shows when nothing plays is exact silence;
// the alarm peaks at more than half of full scale.
constexpr int CSilencio = 64;
constexpr int CAudivel = 4000;

using TRelogio = std::chrono::steady_clock;

double Segundos(TRelogio::duration XDuracao)
{
    return std::chrono::duration<double>(XDuracao).count();
}

QString Descrever(const QList<TPulseAudio::TTrecho> &XTrechos)
{
    QStringList TmpPartes;
    for (const auto &TmpT : XTrechos)
        TmpPartes << QStringLiteral("%1 s at %2 s")
                         .arg(TmpT.Segundos(), 0, 'f', 3)
                         .arg(double(TmpT.Inicio) / TPulseAudio::Taxa, 0, 'f', 3);
    return QStringLiteral("loud stretches: [%1]").arg(TmpPartes.join(QStringLiteral(", ")));
}

} // namespace

class TTesteSom : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wavGerado();
    void tocar_data();
    void tocar();
    void recomecaPorInteiro();
    void arquivoConsertado();
    void noLacoDeMonitoramento();

private:
    QByteArray GravarTocando(int XMs, const std::function<void()> &XTocar);

    std::unique_ptr<TPulseAudio> FPulse;
    QString FSemPulse; // why the playing tests skip
    QTemporaryDir FDir;
    TXvfb FXvfb;
    double FDuracao = 0; // of the generated alarm, in seconds
    int FPicoArquivo = 0;
};

void TTesteSom::initTestCase()
{
    QVERIFY(FDir.isValid());
    const std::optional<TWav> TmpWav = LerWav(LerArquivo(QStringLiteral(VELMORA_ERROR_WAV)));
    QVERIFY(TmpWav);
    FDuracao = double(TmpWav->Dados.size()) / TmpWav->BytesPorSegundo;
    FPicoArquivo = TPulseAudio::Pico(TmpWav->Dados);

    QString TmpFalta;
    if (!TPulseAudio::Instalado(&TmpFalta)) {
        FSemPulse = TmpFalta + QStringLiteral(" is not installed");
        return;
    }
    FPulse = std::make_unique<TPulseAudio>();
    QString TmpErro;
    QVERIFY2(FPulse->Iniciar(&TmpErro), qPrintable(TmpErro));
    qputenv("PULSE_SERVER", FPulse->Servidor().toLocal8Bit());
}

void TTesteSom::cleanupTestCase()
{
    FPulse.reset();
}

// Records while XTocar runs on this thread and the thread then sleeps XMs.
QByteArray TTesteSom::GravarTocando(int XMs, const std::function<void()> &XTocar)
{
    QString TmpErro;
    if (!FPulse->IniciarGravacao(&TmpErro)) {
        qWarning("%s", qPrintable(TmpErro));
        return {};
    }
    XTocar();
    QThread::msleep(XMs);
    return FPulse->PararGravacao();
}

void TTesteSom::wavGerado()
{
    const QByteArray TmpBytes = LerArquivo(QStringLiteral(VELMORA_ERROR_WAV));
    const std::optional<TWav> TmpWav = LerWav(TmpBytes);
    QVERIFY2(TmpWav, "Error.wav is not a WAV file");
    QCOMPARE(TmpWav->Formato, quint16(1)); // PCM
    QCOMPARE(TmpWav->Canais, quint16(1));
    QCOMPARE(TmpWav->Taxa, 44100u);
    QCOMPARE(TmpWav->Bits, quint16(16));
    QCOMPARE(TmpWav->BytesPorQuadro, quint16(2));
    QCOMPARE(TmpWav->BytesPorSegundo, 88200u);
    QCOMPARE(TmpWav->Dados.size() % 2, 0);

    const double TmpSegundos = TmpWav->Dados.size() / 88200.0;
    QVERIFY2(TmpSegundos >= 0.5 && TmpSegundos <= 3.0, qPrintable(QString::number(TmpSegundos)));
    // Loud enough to be heard, never clipped, and starting and ending near
    // zero so that it does not click.
    const int TmpPico = TPulseAudio::Pico(TmpWav->Dados);
    QVERIFY2(TmpPico > 32767 * 3 / 10 && TmpPico < 32767 * 99 / 100, qPrintable(QString::number(TmpPico)));
    QVERIFY(TPulseAudio::Pico(TmpWav->Dados.left(2)) < 330);
    QVERIFY(TPulseAudio::Pico(TmpWav->Dados.right(2)) < 330);

    // The generator writes the same bytes every time.
    for (int TmpVez = 0; TmpVez < 2; ++TmpVez) {
        const QString TmpSaida = FDir.filePath(QStringLiteral("gerado%1.wav").arg(TmpVez));
        QCOMPARE(QProcess::execute(QStringLiteral(VELMORA_GERAR_ALARME), {TmpSaida}), 0);
        QVERIFY(LerArquivo(TmpSaida) == TmpBytes);
    }
}

void TTesteSom::tocar_data()
{
    QTest::addColumn<QString>("arquivo");
    QTest::addColumn<QByteArray>("conteudo"); // written to arquivo first, unless empty
    QTest::addColumn<bool>("soa");

    const QString TmpAlarme = QStringLiteral(VELMORA_ERROR_WAV);
    QByteArray TmpAleatorio(8192, '\0');
    QRandomGenerator(20240601).fillRange(reinterpret_cast<quint32 *>(TmpAleatorio.data()), TmpAleatorio.size() / 4);
    // A RIFF/WAVE header followed by junk where fmt and data should be.
    const QByteArray TmpRiffLixo =
        QByteArray("RIFF") + QByteArray("\x24\x20\0\0", 4) + "WAVE" + TmpAleatorio.left(8192 - 12);

    QTest::newRow("generated alarm") << TmpAlarme << QByteArray() << true;
    QTest::newRow("missing file") << QStringLiteral("missing.wav") << QByteArray() << false;
    QTest::newRow("a folder named .wav") << QStringLiteral("folder.wav") << QByteArray() << false;
    QTest::newRow("text named .wav") << QStringLiteral("text.wav") << QByteArray("this is not a sound\n") << false;
    QTest::newRow("random bytes") << QStringLiteral("random.wav") << TmpAleatorio << false;
    QTest::newRow("RIFF header, junk body") << QStringLiteral("junk.wav") << TmpRiffLixo << false;
}

// One alarm: the whole file in one piece while the caller sleeps, or silence.
void TTesteSom::tocar()
{
    if (!FPulse)
        QSKIP(qPrintable(FSemPulse));
    QFETCH(QString, arquivo);
    QFETCH(QByteArray, conteudo);
    QFETCH(bool, soa);

    const QString TmpCaminho = QDir(FDir.path()).absoluteFilePath(arquivo);
    if (!conteudo.isEmpty())
        QVERIFY(Gravar(TmpCaminho, conteudo));
    if (arquivo == QLatin1String("folder.wav"))
        QVERIFY(QDir(FDir.path()).mkpath(arquivo));

    TSomAlarme TmpSom;
    const QByteArray TmpGravado = GravarTocando(int(FDuracao * 1000) + 600, [&] { TmpSom.Tocar(TmpCaminho); });
    QVERIFY(!TmpGravado.isEmpty());
    const auto TmpTrechos = TPulseAudio::TrechosAudiveis(TmpGravado);
    qInfo("recorded %.3f s", TmpGravado.size() / 2.0 / TPulseAudio::Taxa);
    if (soa) {
        QVERIFY2(TmpTrechos.size() == 1, qPrintable(Descrever(TmpTrechos)));
        QVERIFY2(TmpTrechos[0].Segundos() >= 0.95 * FDuracao, qPrintable(Descrever(TmpTrechos)));
        QVERIFY(TPulseAudio::Pico(TmpGravado) > CAudivel);
    } else {
        const int TmpPico = TPulseAudio::Pico(TmpGravado);
        QVERIFY2(TmpPico < CSilencio, qPrintable(QString::number(TmpPico)));
    }
}

// A second alarm while the first still sounds starts the sound over: one
// unbroken stretch from the first start to the end of the second, never the
// two on top of each other nor one after the other.
void TTesteSom::recomecaPorInteiro()
{
    if (!FPulse)
        QSKIP(qPrintable(FSemPulse));
    constexpr double CIntervalo = 0.5;
    TSomAlarme TmpSom;
    const QByteArray TmpGravado = GravarTocando(int(FDuracao * 1000) + 600, [&] {
        TmpSom.Tocar(QStringLiteral(VELMORA_ERROR_WAV));
        QThread::msleep(int(CIntervalo * 1000));
        TmpSom.Tocar(QStringLiteral(VELMORA_ERROR_WAV));
    });
    const auto TmpTrechos = TPulseAudio::TrechosAudiveis(TmpGravado);
    QVERIFY2(TmpTrechos.size() == 1, qPrintable(Descrever(TmpTrechos)));
    const double TmpDuracao = TmpTrechos[0].Segundos();
    QVERIFY2(TmpDuracao >= CIntervalo - 0.1 + 0.95 * FDuracao && TmpDuracao <= CIntervalo + FDuracao + 0.2,
             qPrintable(Descrever(TmpTrechos)));
    // Two copies mixed would peak well above the file.
    const int TmpPico = TPulseAudio::Pico(TmpGravado);
    QVERIFY2(TmpPico <= FPicoArquivo * 11 / 10, qPrintable(QString::number(TmpPico)));
}

// A broken file replaced by a good one under the same name plays.
void TTesteSom::arquivoConsertado()
{
    if (!FPulse)
        QSKIP(qPrintable(FSemPulse));
    const QString TmpCaminho = FDir.filePath(QStringLiteral("Error.wav"));
    QVERIFY(Gravar(TmpCaminho, "not a sound\n"));

    TSomAlarme TmpSom;
    QVERIFY(TPulseAudio::Pico(GravarTocando(500, [&] { TmpSom.Tocar(TmpCaminho); })) < CSilencio);
    QVERIFY(Gravar(TmpCaminho, LerArquivo(QStringLiteral(VELMORA_ERROR_WAV))));
    const auto TmpTrechos =
        TPulseAudio::TrechosAudiveis(GravarTocando(int(FDuracao * 1000) + 600, [&] { TmpSom.Tocar(TmpCaminho); }));
    QVERIFY2(TmpTrechos.size() == 1 && TmpTrechos[0].Segundos() >= 0.95 * FDuracao, qPrintable(Descrever(TmpTrechos)));
}

// The alarm raised by the real monitoring loop with its real pauses: the
// sound begins before the loop's next probe line and plays whole while the
// loop sleeps through the cycles that follow.
void TTesteSom::noLacoDeMonitoramento()
{
    if (!FPulse)
        QSKIP(qPrintable(FSemPulse));
    // The lock light goes to a private X server, never to this machine's keyboard.
    if (!FXvfb.Running()) {
        if (!TXvfb::Installed())
            QSKIP("Xvfb is not installed");
        std::string TmpErro;
        QVERIFY2(FXvfb.Start(&TmpErro), TmpErro.c_str());
        qputenv("DISPLAY", FXvfb.DisplayName().c_str());
    }
    QTemporaryDir TmpDir;
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_ERROR_WAV), TmpDir.filePath(QStringLiteral("Error.wav"))));

    TFrmPrincipal J(TmpDir.path());
    J.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    J.DefinirEcho([](const std::string &, int) { return TEchoAnswer{}; });
    J.show();
    // The loss counter carries over between runs: the run's first cycle is the fifth.
    for (int TmpI = 0; TmpI < 4; ++TmpI)
        J.SetStatus(0);
    QVERIFY(!J.ComFalha());

    QString TmpErro;
    QVERIFY2(FPulse->IniciarGravacao(&TmpErro), qPrintable(TmpErro));
    // The recording began before this: a sample's place in it, counted from
    // here, is a time no earlier than when it sounded.
    const TRelogio::time_point TmpGravando = TRelogio::now();
    std::optional<TRelogio::time_point> TmpAvaliado, TmpProximaLinha;
    bool TmpParado = false;
    connect(J.MemStatus, &QPlainTextEdit::textChanged, &J, [&] {
        const int TmpContador = J.Resultado().Contador;
        // The cycle is evaluated right after its third line.
        if (TmpContador == 3 && !TmpAvaliado)
            TmpAvaliado = TRelogio::now();
        if (TmpContador == 4 && !TmpProximaLinha)
            TmpProximaLinha = TRelogio::now();
        // Two more cycles of real pauses: longer than the sound.
        if (TmpContador == 9 && !TmpParado) {
            TmpParado = true;
            QMetaObject::invokeMethod(J.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
        }
    });
    QVERIFY(ClicarEAguardar(J, J.BtnIniciar));
    const QByteArray TmpGravado = FPulse->PararGravacao();

    QVERIFY(J.ComFalha());
    QVERIFY(TmpAvaliado && TmpProximaLinha);
    QVERIFY2(Segundos(TRelogio::now() - *TmpAvaliado) > FDuracao + 0.5, "the run ended before the sound could");
    const auto TmpTrechos = TPulseAudio::TrechosAudiveis(TmpGravado);
    QVERIFY2(TmpTrechos.size() == 1, qPrintable(Descrever(TmpTrechos)));
    QVERIFY2(TmpTrechos[0].Segundos() >= 0.95 * FDuracao, qPrintable(Descrever(TmpTrechos)));
    const double TmpInicio = Segundos(TmpGravando - *TmpAvaliado) + double(TmpTrechos[0].Inicio) / TPulseAudio::Taxa;
    const double TmpProxima = Segundos(*TmpProximaLinha - *TmpAvaliado);
    qInfo("evaluation to sound: at most %.0f ms; to the next probe line: %.0f ms", TmpInicio * 1000,
          TmpProxima * 1000);
    QVERIFY2(TmpInicio < TmpProxima, qPrintable(Descrever(TmpTrechos)));
}

QTEST_MAIN(TTesteSom)
#include "tst_som.moc"

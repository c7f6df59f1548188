// The alarm sound: the WAV we generate, and what TAlarmSound actually plays,
// recorded from the null sink of a private PulseAudio daemon.

#include "PulseAudio.h"
#include "platform/AlarmSound.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class TTesteSom : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wavGerado();
    void tocar_data();
    void tocar();
    void arquivoConsertado();

private:
    std::unique_ptr<TPulseAudio> FPulse;
    QString FSemPulse; // why the playing tests skip
    QTemporaryDir FDir;
};

void TTesteSom::initTestCase()
{
    QVERIFY(FDir.isValid());
    QString TmpFalta;
    if (!TPulseAudio::Instalado(&TmpFalta)) {
        FSemPulse = TmpFalta + QStringLiteral(" is not installed");
        return;
    }
    FPulse = std::make_unique<TPulseAudio>();
    QString TmpErro;
    QVERIFY2(FPulse->Iniciar(&TmpErro), qPrintable(TmpErro));
    // Qt Multimedia connects to PulseAudio once per process, when it first
    // needs audio: the address has to be in place before that.
    qputenv("PULSE_SERVER", FPulse->Servidor().toLocal8Bit());
}

void TTesteSom::cleanupTestCase()
{
    FPulse.reset();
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
    QTest::addColumn<int>("vezes");
    QTest::addColumn<bool>("soa");

    const QString TmpAlarme = QStringLiteral(VELMORA_ERROR_WAV);
    QByteArray TmpAleatorio(8192, '\0');
    QRandomGenerator(20240601).fillRange(reinterpret_cast<quint32 *>(TmpAleatorio.data()), TmpAleatorio.size() / 4);
    // A RIFF/WAVE header followed by junk where fmt and data should be.
    const QByteArray TmpRiffLixo =
        QByteArray("RIFF") + QByteArray("\x24\x20\0\0", 4) + "WAVE" + TmpAleatorio.left(8192 - 12);

    QTest::newRow("generated alarm") << TmpAlarme << QByteArray() << 1 << true;
    QTest::newRow("played again while playing") << TmpAlarme << QByteArray() << 2 << true;
    QTest::newRow("missing file") << QStringLiteral("missing.wav") << QByteArray() << 1 << false;
    QTest::newRow("text named .wav") << QStringLiteral("text.wav") << QByteArray("this is not a sound\n") << 1 << false;
    QTest::newRow("random bytes") << QStringLiteral("random.wav") << TmpAleatorio << 1 << false;
    QTest::newRow("RIFF header, junk body") << QStringLiteral("junk.wav") << TmpRiffLixo << 1 << false;
}

void TTesteSom::tocar()
{
    if (!FPulse)
        QSKIP(qPrintable(FSemPulse));
    QFETCH(QString, arquivo);
    QFETCH(QByteArray, conteudo);
    QFETCH(int, vezes);
    QFETCH(bool, soa);

    const QString TmpCaminho = QDir(FDir.path()).absoluteFilePath(arquivo);
    if (!conteudo.isEmpty())
        QVERIFY(Gravar(TmpCaminho, conteudo));

    TAlarmSound TmpSom;
    QSignalSpy TmpTocando(TmpSom.Efeito(), &QSoundEffect::playingChanged);
    QString TmpErro;
    QVERIFY2(FPulse->IniciarGravacao(&TmpErro), qPrintable(TmpErro));

    TmpSom.Tocar(TmpCaminho);
    // Tocar has returned and the event loop runs while the sound plays.
    const bool TmpComecou = QTest::qWaitFor([&] { return TmpSom.Efeito()->isPlaying(); }, soa ? 5000 : 1500);
    QCOMPARE(TmpComecou, soa);
    if (soa) {
        for (int TmpVez = 1; TmpVez < vezes; ++TmpVez)
            TmpSom.Tocar(TmpCaminho);
        QVERIFY(QTest::qWaitFor([&] { return !TmpSom.Efeito()->isPlaying(); }, 10000));
        QTest::qWait(300); // what the sink still holds reaches the monitor
    }
    const QByteArray TmpGravado = FPulse->PararGravacao();
    QVERIFY(!TmpGravado.isEmpty());

    const int TmpPico = TPulseAudio::Pico(TmpGravado);
    if (soa) {
        QVERIFY2(TmpPico > CAudivel, qPrintable(QString::number(TmpPico)));
    } else {
        QVERIFY2(TmpPico < CSilencio, qPrintable(QString::number(TmpPico)));
        QVERIFY(TmpTocando.isEmpty());
    }
}

// A broken file replaced by a good one under the same name plays.
void TTesteSom::arquivoConsertado()
{
    if (!FPulse)
        QSKIP(qPrintable(FSemPulse));
    const QString TmpCaminho = FDir.filePath(QStringLiteral("Error.wav"));
    QVERIFY(Gravar(TmpCaminho, "not a sound\n"));

    TAlarmSound TmpSom;
    TmpSom.Tocar(TmpCaminho);
    QVERIFY(QTest::qWaitFor([&] { return TmpSom.Efeito()->status() == QSoundEffect::Error; }, 5000));

    QVERIFY(Gravar(TmpCaminho, LerArquivo(QStringLiteral(VELMORA_ERROR_WAV))));
    QString TmpErro;
    QVERIFY2(FPulse->IniciarGravacao(&TmpErro), qPrintable(TmpErro));
    TmpSom.Tocar(TmpCaminho);
    QVERIFY(QTest::qWaitFor([&] { return TmpSom.Efeito()->isPlaying(); }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return !TmpSom.Efeito()->isPlaying(); }, 10000));
    QTest::qWait(300);
    const int TmpPico = TPulseAudio::Pico(FPulse->PararGravacao());
    QVERIFY2(TmpPico > CAudivel, qPrintable(QString::number(TmpPico)));
}

QTEST_MAIN(TTesteSom)
#include "tst_som.moc"

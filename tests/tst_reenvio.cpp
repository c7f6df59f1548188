// The window with the Telegram hold and the recovery notice switched on in
// Velmora.ini, against a fake Bot API on 127.0.0.1 that is down (connection
// refused) until the test starts it.
#include "FakeBotApi.h"
#include "Units/FilaTelegram.h"
#include "Units/UClassTelegram.h"
#include "uprincipal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QStringList Mensagens(const QList<TPedido> &XPedidos, const QString &XToken)
{
    QStringList TmpLista;
    for (const TPedido &P : XPedidos) {
        if (!P.FCaminho.contains(XToken))
            continue;
        const QString TmpTexto = QJsonDocument::fromJson(P.FCorpo).object()["text"].toString();
        TmpLista << TmpTexto.section(QStringLiteral("Mensagem: "), -1);
    }
    return TmpLista;
}

} // namespace

class TstReenvio : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void semReenviarNadaERetido();
    void avisoDeRetorno_data();
    void avisoDeRetorno();
    void arquivoCorrompidoNaBarra();

private:
    // Velmora.ini for the fake server on XPorta plus the lines in XExtra.
    void Ini(quint16 XPorta, const QByteArray &XExtra);
    std::unique_ptr<TFrmPrincipal> Janela();
    void Alarme(TFrmPrincipal &J);

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TFakeBotApi> FFake;
};

void TstReenvio::initTestCase()
{
    TFakeBotApi::SemProxy();
}

void TstReenvio::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FFake = std::make_unique<TFakeBotApi>(FDir->path());
    // The certificates exist before the settings name them.
    QVERIFY(FFake->Iniciar(QStringLiteral("ok")) != 0);
    FFake->Parar();
    QFile::remove(FFake->Log());
}

void TstReenvio::cleanup()
{
    TTelegramSender::CancelarTodos();
    const bool TmpTerminaram = TTelegramThread::AguardarTodos(10000);
    TTelegramSender::RetomarTodos();
    QCoreApplication::sendPostedEvents();
    FFake.reset();
    FDir.reset();
    QVERIFY(TmpTerminaram);
}

void TstReenvio::Ini(quint16 XPorta, const QByteArray &XExtra)
{
    QVERIFY(FFake->EscreverIni(FDir->path(), XPorta));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), XExtra));
}

std::unique_ptr<TFrmPrincipal> TstReenvio::Janela()
{
    auto J = std::make_unique<TFrmPrincipal>(FDir->path());
    J->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    J->EditDescricao->setText(QStringLiteral("servidor"));
    J->show();
    return J;
}

void TstReenvio::Alarme(TFrmPrincipal &J)
{
    for (int I = 0; I < 5; ++I)
        J.SetStatus(0);
    QVERIFY(J.ComFalha());
}

// Without the setting a message that got no reply is gone, as before.
void TstReenvio::semReenviarNadaERetido()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    Ini(Porta, "AvisarRetorno=0\n");
    auto J = Janela();
    QVERIFY(!J->FilaTelegram());
    J->StatusBar1DblClick();
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    QTest::qWait(1500);
    QCOMPARE(FFake->Pedidos().size(), 0);
    QVERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
    QVERIFY(!J->LblPendentes->isVisibleTo(J.get()));
}

void TstReenvio::avisoDeRetorno_data()
{
    QTest::addColumn<bool>("reenviar");
    QTest::newRow("servidor no ar") << false;
    // The alarm is held while the server is down; the notice goes behind it.
    QTest::newRow("alarme retido") << true;
}

// After an alarm the first answered cycle sends how long the host was gone,
// once; the next notice needs another alarm.
void TstReenvio::avisoDeRetorno()
{
    QFETCH(bool, reenviar);
    quint16 Porta = TFakeBotApi::PortaLivre();
    Ini(Porta, reenviar ? "Reenviar=1\nAvisarRetorno=1\n" : "AvisarRetorno=1\n");
    if (!reenviar)
        QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    auto J = Janela();
    QCOMPARE(J->FilaTelegram() != nullptr, reenviar);

    Alarme(*J);
    if (reenviar) {
        QTRY_COMPARE(J->LblPendentes->text(), QStringLiteral("Telegram: 2 mensagem(ns) aguardando envio"));
        QVERIFY(J->LblPendentes->isVisibleTo(J.get()));
        QVERIFY(QFile::exists(FDir->filePath("Velmora.pendentes")));
        QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    }
    // The held alarm goes at once, not after its pause of 5 s.
    J->SetStatus(3);
    J->SetStatus(2);
    J->SetStatus(0);
    J->SetStatus(1);
    const QStringList Esperadas{QStringLiteral("Perda de conexão!"),
                                QStringLiteral("Conexão restabelecida após 0h 0m 0s")};
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 4, 4000);
    QTest::qWait(500);
    QCOMPARE(Mensagens(FFake->Pedidos(), "111:ok"), Esperadas);
    QCOMPARE(Mensagens(FFake->Pedidos(), "222:ok"), Esperadas);
    QVERIFY(J->ComFalha()); // the light stays on
    QTRY_VERIFY(!J->LblPendentes->isVisibleTo(J.get()));
    QTRY_VERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));

    Alarme(*J);
    J->SetStatus(3);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 8, 4000);
    QCOMPARE(Mensagens(FFake->Pedidos(), "111:ok"), Esperadas + Esperadas);
}

// A hold file that cannot be read back is set aside, and the start says so.
void TstReenvio::arquivoCorrompidoNaBarra()
{
    Ini(TFakeBotApi::PortaLivre(), "Reenviar=1\n");
    QFile TmpArq(FDir->filePath("Velmora.pendentes"));
    QVERIFY(TmpArq.open(QIODevice::WriteOnly));
    TmpArq.write("{\"bot1\": [{\"chat_id\": 42, \"texto\": ");
    TmpArq.close();
    auto J = Janela();
    const QString TmpBarra = J->StatusBar1->currentMessage();
    QVERIFY2(TmpBarra.contains(QStringLiteral("corrompido e foi guardado como")), qPrintable(TmpBarra));
    QCOMPARE(QDir(FDir->path()).entryList({"Velmora.pendentes.corrompido-*"}).size(), 1);
    QVERIFY(!J->LblPendentes->isVisibleTo(J.get()));
}

QTEST_MAIN(TstReenvio)
#include "tst_reenvio.moc"

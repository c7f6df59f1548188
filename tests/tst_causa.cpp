// Where the break is, in the real window on the real platform, against a
// chain of namespaces: this machine — router — provider — host, and a
// reference host beyond the provider. Each link is broken in turn; the
// latch, the webhook's JSON and the history must name the same cause. And
// nothing but the host's own probes goes out while the host answers.
#include "CadeiaRede.h"
#include "Execucao.h"
#include "FakeBotApi.h"
#include "core/historico/Leitor.h"
#include "core/mensagens/UClassTelegram.h"
#include "ui/uprincipal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>
#include <memory>

#include <unistd.h>

namespace {

using THost = TCadeiaRede::THost;
const QString Destino = QString::fromLatin1(TCadeiaRede::EnderecoDestino);

// The webhook's alarms as the fake server got them.
QList<QJsonObject> AlarmesDoWebhook(const TFakeBotApi &XFake)
{
    QList<QJsonObject> TmpLista;
    for (const TPedido &P : XFake.Pedidos()) {
        if (!P.FCaminho.startsWith(QLatin1String("/hook")))
            continue;
        const QJsonObject J = QJsonDocument::fromJson(P.FCorpo).object();
        if (J.value(QLatin1String("evento")).toString() == QLatin1String("alarme"))
            TmpLista << J;
    }
    return TmpLista;
}

} // namespace

class TstCausa : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void causa_data();
    void causa();
    void rastrosETestemunhasSoNaQueda();

private:
    // A window on XDir watching the chain's host.
    std::unique_ptr<TFrmPrincipal> Janela(const QString &XDir);
    // Velmora.ini with the webhook at the fake server and XAlerta's lines.
    bool Configurar(const QString &XDir, const QByteArray &XAlerta);
    std::unique_ptr<TCadeiaRede> FCadeia;
    std::unique_ptr<TCadeiaRede::TDentro> FDentro;
    std::unique_ptr<TFakeBotApi> FFake;
    std::unique_ptr<QTemporaryDir> FDir;
    quint16 FPorta = 0;
};

void TstCausa::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root for its network namespaces");
}

void TstCausa::cleanup()
{
    QVERIFY(TTelegramThread::AguardarTodos(20000));
    FFake.reset();
    FDentro.reset();
    FCadeia.reset();
}

bool TstCausa::Configurar(const QString &XDir, const QByteArray &XAlerta)
{
    // Everything below runs inside maquina: the fake server's loopback is its.
    FCadeia = std::make_unique<TCadeiaRede>();
    std::string TmpErro;
    if (!FCadeia->Criar(&TmpErro)) {
        qWarning("%s", TmpErro.c_str());
        return false;
    }
    FDentro = std::make_unique<TCadeiaRede::TDentro>(*FCadeia, TCadeiaRede::Maquina);
    if (FDentro->Falhou())
        return false;
    FFake = std::make_unique<TFakeBotApi>(XDir);
    FPorta = FFake->Iniciar(QStringLiteral("ok"));
    if (FPorta == 0)
        return false;
    // No bots: the webhook alone, which carries the cause.
    return FFake->EscreverIni(XDir, FPorta, QString(), QString()) &&
           TFakeBotApi::AcrescentarAoIni(
               XDir, QStringLiteral("[Webhook]\nUrl=https://127.0.0.1:%1/hook/x\n[Alerta]\n").arg(FPorta).toUtf8() +
                         XAlerta);
}

std::unique_ptr<TFrmPrincipal> TstCausa::Janela(const QString &XDir)
{
    auto J = std::make_unique<TFrmPrincipal>(XDir);
    J->EditEndereco->setEditText(Destino);
    J->EditDescricao->setText(QStringLiteral("servidor"));
    J->show();
    return J;
}

void TstCausa::causa_data()
{
    QTest::addColumn<QByteArray>("alerta");                           // more of [Alerta]
    QTest::addColumn<std::function<bool(TCadeiaRede &)>>("quebrar");  // the break, before the run
    QTest::addColumn<QString>("tipo");                                // the webhook's causa.tipo and the history's
    QTest::addColumn<QString>("latch");                               // in the latch's line

    const QByteArray Ref = "Referencias=" + QByteArray(TCadeiaRede::EnderecoReferencia) + "\n";
    QTest::newRow("host mudo") << Ref << std::function<bool(TCadeiaRede &)>([](TCadeiaRede &C) {
        return C.IgnorarEco(TCadeiaRede::Destino, true);
    }) << "destino"
                               << "o roteador 10.91.1.1 e o host de referência 10.91.4.2 respondem; só o destino não "
                                  "responde";
    QTest::newRow("enlace do provedor caído") << Ref << std::function<bool(TCadeiaRede &)>([](TCadeiaRede &C) {
        return C.LigacaoAtiva(TCadeiaRede::Roteador, TCadeiaRede::Provedor, false);
    }) << "provedor"
                                              << "o roteador 10.91.1.1 responde, mas nenhum host de referência: "
                                                 "provável falha do provedor";
    // Hung: it neither forwards nor answers anything.
    QTest::newRow("roteador travado") << Ref << std::function<bool(TCadeiaRede &)>([](TCadeiaRede &C) {
        return C.IgnorarEco(TCadeiaRede::Roteador, true) && C.LimiteIcmp(TCadeiaRede::Roteador, 70000) &&
               C.Executar(TCadeiaRede::Roteador, "sysctl -qw net.ipv4.ip_forward=0") == 0;
    }) << "roteador"
                                      << "o roteador 10.91.1.1 também não responde";
    QTest::newRow("rota removida") << Ref << std::function<bool(TCadeiaRede &)>([](TCadeiaRede &C) {
        return C.RemoverRotaPadrao();
    }) << "sem rede"
                                   << "sem rede";
    QTest::newRow("cabo solto") << Ref << std::function<bool(TCadeiaRede &)>([](TCadeiaRede &C) {
        return C.LigacaoAtiva(TCadeiaRede::Roteador, TCadeiaRede::Maquina, false);
    }) << "sem rede"
                                << "sem rede";
    // A router that never answers ping still says where a probe's time ran out.
    const auto SemPing = std::function<bool(TCadeiaRede &)>([](TCadeiaRede &C) {
        return C.IgnorarEco(TCadeiaRede::Roteador, true) && C.IgnorarEco(TCadeiaRede::Destino, true);
    });
    QTest::newRow("roteador sem ping, sem referência")
        << QByteArray() << SemPing << "indeterminada"
        << "causa indeterminada: o roteador 10.91.1.1 não responde a ping e não há host de referência";
    QTest::newRow("roteador sem ping, com referência")
        << Ref << SemPing << "destino"
        << "o roteador 10.91.1.1 encaminha (sem responder a ping) e o host de referência 10.91.4.2 responde; só o "
           "destino não responde";
}

void TstCausa::causa()
{
    QFETCH(QByteArray, alerta);
    QFETCH(std::function<bool(TCadeiaRede &)>, quebrar);
    QFETCH(QString, tipo);
    QFETCH(QString, latch);

    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(Configurar(FDir->path(), alerta + "RepetirMensagemMin=-1\n"));
    QVERIFY(quebrar(*FCadeia));
    auto J = Janela(FDir->path());
    // The run stops once the alarm's latch names a cause, or after 8 cycles.
    int Ciclos = 0;
    connect(J.get(), &TFrmPrincipal::CicloAvaliado, J.get(), [&](int) {
        if ((J->LblAlarme->isVisible() && J->LblAlarme->text().contains(QStringLiteral(" — "))) || ++Ciclos >= 8)
            QMetaObject::invokeMethod(J->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));
    // At most one cycle from the alarm to the cause shown.
    QVERIFY2(Ciclos <= 6, qPrintable(QString::number(Ciclos)));
    QVERIFY2(J->LblAlarme->text().contains(QStringLiteral(" — ") + latch), qPrintable(J->LblAlarme->text()));

    QTRY_VERIFY_WITH_TIMEOUT(!AlarmesDoWebhook(*FFake).isEmpty(), 20000);
    const QJsonObject TmpCausa = AlarmesDoWebhook(*FFake).first().value(QLatin1String("causa")).toObject();
    QCOMPARE(TmpCausa.value(QLatin1String("tipo")).toString(), tipo);
    QVERIFY(TmpCausa.value(QLatin1String("referencias")).isArray());

    const QString Arquivo = J->ArquivoHistorico();
    J.reset();
    TLeitorHistorico Leitor(Arquivo);
    const auto TmpQuedas = Leitor.Quedas(Destino, 0, std::numeric_limits<int64_t>::max());
    QCOMPARE(TmpQuedas.size(), size_t(1));
    QCOMPARE(QString::fromStdString(TmpQuedas[0].FCausa), tipo);
}

// While the host answers, the router and the reference host get nothing;
// once it is silent they are asked, the route is traced at the alarm (the
// silent host's hop stays silent) and again when the host answers (every
// hop in order, the host last), both kept with the outage.
void TstCausa::rastrosETestemunhasSoNaQueda()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(Configurar(FDir->path(), "Referencias=" + QByteArray(TCadeiaRede::EnderecoReferencia) + "\n"));
    auto J = Janela(FDir->path());
    QList<TRastro> Rastros;
    connect(J->Saidas(), &TSaidas::Rastreado, J.get(), [&](const TRastro &R) { Rastros << R; });
    const auto TmpRoteador = FCadeia->ContadorIcmp(TCadeiaRede::Roteador);
    const auto TmpReferencia = FCadeia->ContadorIcmp(TCadeiaRede::Referencia);
    const auto TmpDestino = FCadeia->ContadorIcmp(TCadeiaRede::Destino);
    int Ciclos = 0, Respondidos = 0;
    bool Calados = true;
    connect(J.get(), &TFrmPrincipal::CicloAvaliado, J.get(), [&](int XRespostas) {
        ++Ciclos;
        Respondidos += XRespostas > 0 ? 1 : 0;
        if (Ciclos == 4) {
            // Four answered cycles: 12 probes reached the host, none the witnesses.
            const auto R = FCadeia->ContadorIcmp(TCadeiaRede::Roteador);
            const auto F = FCadeia->ContadorIcmp(TCadeiaRede::Referencia);
            const auto D = FCadeia->ContadorIcmp(TCadeiaRede::Destino);
            Calados = R.FInEchos == TmpRoteador.FInEchos && F.FInEchos == TmpReferencia.FInEchos &&
                      D.FInEchos - TmpDestino.FInEchos >= 12;
            FCadeia->IgnorarEco(TCadeiaRede::Destino, true);
        }
        if (Rastros.size() == 1 && FCadeia->ContadorIcmp(TCadeiaRede::Referencia).FInEchos > TmpReferencia.FInEchos)
            FCadeia->IgnorarEco(TCadeiaRede::Destino, false);
        if (Rastros.size() == 2 || Ciclos >= 25)
            QMetaObject::invokeMethod(J->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));
    QVERIFY(Calados);
    QCOMPARE(Respondidos >= 4, true);
    QCOMPARE(Rastros.size(), 2);

    const auto Enderecos = [](const TRastro &R) {
        QStringList L;
        for (const TSaltoRastro &S : R.FSaltos)
            L << QString::fromStdString(S.FEndereco);
        return L;
    };
    QCOMPARE(Rastros[0].FMomento, int(TRastro::NoAlarme));
    QVERIFY(!Rastros[0].FAlcancou);
    const QStringList TmpAlarme = Enderecos(Rastros[0]);
    QVERIFY2(TmpAlarme.size() >= 3, qPrintable(TmpAlarme.join(u',')));
    QCOMPARE(TmpAlarme.mid(0, 3), (QStringList{"10.91.1.1", "10.91.2.2", ""}));
    QCOMPARE(Rastros[1].FMomento, int(TRastro::NoRetorno));
    QVERIFY(Rastros[1].FAlcancou);
    QCOMPARE(Enderecos(Rastros[1]), (QStringList{"10.91.1.1", "10.91.2.2", Destino}));

    const QString Arquivo = J->ArquivoHistorico();
    J.reset();
    TLeitorHistorico Leitor(Arquivo);
    const auto TmpQuedas = Leitor.Quedas(Destino, 0, std::numeric_limits<int64_t>::max());
    QCOMPARE(TmpQuedas.size(), size_t(1));
    QCOMPARE(QString::fromStdString(TmpQuedas[0].FCausa), QStringLiteral("destino"));
    const auto TmpGuardados = Leitor.Rastros(TmpQuedas[0].FId);
    QCOMPARE(TmpGuardados.size(), size_t(2));
    QCOMPARE(TmpGuardados[0].FSaltos, Rastros[0].FSaltos);
    QCOMPARE(TmpGuardados[1].FSaltos, Rastros[1].FSaltos);
}

QTEST_MAIN(TstCausa)
#include "tst_causa.moc"

// The "Rota" page with the machine's own probes: the whole test runs in a
// fresh network namespace of its own (loopback only, the kernel's echo
// replies off, a userspace responder answering late and losing some), and
// the router-limit case in a chain of namespaces.
#include "CadeiaRede.h"
#include "EchoResponder.h"
#include "NetNs.h"
#include "core/rota/MonitorRota.h"
#include "ui/PaginaRota.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

QString Celula(const TPaginaRota &XPagina, int XLinha, int XColuna)
{
    const QTableWidgetItem *TmpItem = XPagina.Tabela->item(XLinha, XColuna);
    return TmpItem ? TmpItem->text() : QString();
}

double Numero(QString XTexto)
{
    XTexto.remove(QLatin1Char('%'));
    bool TmpOk = false;
    const double TmpValor = XTexto.toDouble(&TmpOk);
    return TmpOk ? TmpValor : -1000;
}

// The row whose host names XEndereco, or -1.
int LinhaDe(const TPaginaRota &XPagina, const QString &XEndereco)
{
    for (int L = 0; L < XPagina.Tabela->rowCount(); ++L) {
        const QString TmpHost = Celula(XPagina, L, TPaginaRota::ColHost);
        if (TmpHost == XEndereco || TmpHost.endsWith(QLatin1Char('(') + XEndereco + QLatin1Char(')')))
            return L;
    }
    return -1;
}

QString Tabela(const TPaginaRota &XPagina)
{
    QString TmpTexto = XPagina.LblSituacao->text() + QLatin1Char('\n');
    for (int L = 0; L < XPagina.Tabela->rowCount(); ++L) {
        for (int C = 0; C < TPaginaRota::NumColunas; ++C)
            TmpTexto += Celula(XPagina, L, C) + QLatin1Char('|');
        TmpTexto += QLatin1Char('\n');
    }
    return TmpTexto;
}

} // namespace

class TstPaginaRota : public QObject {
    Q_OBJECT
private slots:
    void aoVivoEscondidaECopiar();
    void limiteDoRoteador();
};

void TstPaginaRota::aoVivoEscondidaECopiar()
{
    TEchoResponderOptions TmpOpcoes;
    TmpOpcoes.DelayMs = 40;
    TmpOpcoes.DropEvery = 4;
    TEchoResponder TmpResponder(TmpOpcoes);
    std::string TmpErro;
    QVERIFY2(TmpResponder.Start(&TmpErro), TmpErro.c_str());

    // The page among others, as in the window.
    QTabWidget TmpAbas;
    auto *TmpOutra = new QWidget;
    auto *TmpPagina = new TPaginaRota;
    TmpAbas.addTab(TmpOutra, QStringLiteral("Andamento"));
    TmpAbas.addTab(TmpPagina, QStringLiteral("Rota"));
    TmpAbas.resize(700, 300);
    TmpAbas.show();
    TmpPagina->DefinirDestino(QStringLiteral("127.000.0.1"));
    // Not shown yet: nothing runs.
    QVERIFY(!TmpPagina->Monitor());
    QTest::qWait(300);
    QCOMPARE(TmpResponder.Requests(), 0);

    TmpAbas.setCurrentWidget(TmpPagina);
    QVERIFY(TmpPagina->Monitor());
    QVERIFY(TmpPagina->Monitor()->Ativo());
    int TmpLinha = -1;
    QTRY_VERIFY_WITH_TIMEOUT((TmpLinha = LinhaDe(*TmpPagina, QStringLiteral("127.0.0.1"))) >= 0 &&
                                 Numero(Celula(*TmpPagina, TmpLinha, TPaginaRota::ColSnt)) >= 10,
                             30000);
    // Loopback is one hop: the destination at TTL 1 ends the path.
    QCOMPARE(TmpPagina->Tabela->rowCount(), 1);
    const int TmpSnt = int(Numero(Celula(*TmpPagina, 0, TPaginaRota::ColSnt)));
    // Every probe the row counts reached the responder; besides them only
    // the first round's TTLs 2 and 3 (and one still out).
    QVERIFY2(TmpResponder.Requests() >= TmpSnt && TmpResponder.Requests() <= TmpSnt + 3,
             qPrintable(QStringLiteral("%1 pedidos, Snt %2").arg(TmpResponder.Requests()).arg(TmpSnt)));
    const double TmpPerda = Numero(Celula(*TmpPagina, 0, TPaginaRota::ColPerda));
    QVERIFY2(std::abs(TmpPerda - 25.0) <= 100.0 / TmpSnt + 0.05, qPrintable(Tabela(*TmpPagina)));
    QVERIFY2(Numero(Celula(*TmpPagina, 0, TPaginaRota::ColAvg)) >= 40.0, qPrintable(Tabela(*TmpPagina)));
    QVERIFY2(Numero(Celula(*TmpPagina, 0, TPaginaRota::ColBest)) >= 40.0, qPrintable(Tabela(*TmpPagina)));
    QVERIFY2(Numero(Celula(*TmpPagina, 0, TPaginaRota::ColWrst)) >=
                 Numero(Celula(*TmpPagina, 0, TPaginaRota::ColAvg)),
             qPrintable(Tabela(*TmpPagina)));
    QVERIFY2(Numero(Celula(*TmpPagina, 0, TPaginaRota::ColStDev)) >= 0, qPrintable(Tabela(*TmpPagina)));
    // The destination's loss is the path's, and no router limit on it.
    QCOMPARE(Celula(*TmpPagina, 0, TPaginaRota::ColNota), QString());
    QVERIFY2(TmpPagina->LblSituacao->text().contains(QStringLiteral("perda do caminho (a do destino): ") +
                                                     Celula(*TmpPagina, 0, TPaginaRota::ColPerda)),
             qPrintable(Tabela(*TmpPagina)));

    // "Copiar": the table as text, with the destination and the time.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(TmpPagina->BtnCopiar, Qt::LeftButton);
    const QString TmpCopia = QGuiApplication::clipboard()->text();
    QVERIFY2(TmpCopia.startsWith(QStringLiteral("Rota até 127.0.0.1 em ") +
                                 QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"))),
             qPrintable(TmpCopia));
    QVERIFY2(TmpCopia.contains(QRegularExpression(QStringLiteral("\\nSalto +Host +Loss% +Snt +Last +Avg +Best +Wrst "
                                                                 "+StDev +Nota\\n +1\\. +[^\\n]*127\\.0\\.0\\.1\\)? +\\d+\\.\\d%"))),
             qPrintable(TmpCopia));

    // Another page in front: no monitor, and no probe once the last is back.
    TmpAbas.setCurrentWidget(TmpOutra);
    QVERIFY(!TmpPagina->Monitor());
    QVERIFY(TMonitorRota::AguardarTrabalhadores(5000));
    const int TmpAntes = TmpResponder.Requests();
    QTest::qWait(3500);
    QCOMPARE(TmpResponder.Requests(), TmpAntes);
    QCOMPARE(TMonitorRota::TrabalhadoresVivos(), 0);

    // Shown again: fresh figures; minimised: nothing again.
    TmpAbas.setCurrentWidget(TmpPagina);
    QVERIFY(TmpPagina->Monitor());
    QTRY_VERIFY_WITH_TIMEOUT(TmpResponder.Requests() > TmpAntes, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(TmpPagina->Tabela->rowCount() == 1, 10000);
    QVERIFY(Numero(Celula(*TmpPagina, 0, TPaginaRota::ColSnt)) < TmpSnt);
    // Typing over the address while shown: only where it stands still counts.
    const QPointer<TMonitorRota> TmpMonitor = TmpPagina->Monitor();
    TmpPagina->DefinirDestino(QStringLiteral("127.0.0."));
    TmpPagina->DefinirDestino(QStringLiteral("127.0.0.1"));
    QTest::qWait(1500);
    QVERIFY(!TmpMonitor.isNull());
    QVERIFY(TmpPagina->Monitor() == TmpMonitor.data());
    TmpAbas.showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(!TmpPagina->Monitor(), 5000);
    QVERIFY(TMonitorRota::AguardarTrabalhadores(5000));
    const int TmpMinimizada = TmpResponder.Requests();
    QTest::qWait(2500);
    QCOMPARE(TmpResponder.Requests(), TmpMinimizada);
    TmpAbas.showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(TmpPagina->Monitor(), 5000);

    // Closed: nothing either.
    TmpAbas.close();
    QVERIFY(!TmpPagina->Monitor());
    QVERIFY(TMonitorRota::AguardarTrabalhadores(5000));
    const int TmpFechada = TmpResponder.Requests();
    QTest::qWait(2500);
    QCOMPARE(TmpResponder.Requests(), TmpFechada);
    TmpResponder.Stop();
}

void TstPaginaRota::limiteDoRoteador()
{
    TCadeiaRede TmpCadeia;
    std::string TmpErro;
    QVERIFY2(TmpCadeia.Criar(&TmpErro), TmpErro.c_str());
    // After its first burst the router answers one expired probe in four seconds.
    QVERIFY(TmpCadeia.LimiteIcmp(TCadeiaRede::Roteador, 4000));
    TPaginaRota TmpPagina;
    {
        // The page's workers start on this thread, so inside maquina.
        TCadeiaRede::TDentro TmpDentro(TmpCadeia, TCadeiaRede::Maquina);
        QVERIFY(!TmpDentro.Falhou());
        TmpPagina.resize(700, 300);
        TmpPagina.DefinirDestino(QString::fromLatin1(TCadeiaRede::EnderecoDestino));
        TmpPagina.show();
        QTRY_VERIFY2_WITH_TIMEOUT(TmpPagina.Tabela->rowCount() == 3 &&
                                      Numero(Celula(TmpPagina, 0, TPaginaRota::ColPerda)) > 0 &&
                                      Numero(Celula(TmpPagina, 2, TPaginaRota::ColSnt)) >= 10,
                                  qPrintable(Tabela(TmpPagina)), 40000);
        TmpPagina.hide();
        QVERIFY(TMonitorRota::AguardarTrabalhadores(5000));
    }
    QCOMPARE(Celula(TmpPagina, 0, TPaginaRota::ColHost), QString::fromLatin1(TCadeiaRede::EnderecoRoteador));
    QCOMPARE(Celula(TmpPagina, 1, TPaginaRota::ColHost), QString::fromLatin1(TCadeiaRede::EnderecoProvedor));
    QCOMPARE(Celula(TmpPagina, 2, TPaginaRota::ColHost), QString::fromLatin1(TCadeiaRede::EnderecoDestino));
    QCOMPARE(Celula(TmpPagina, 0, TPaginaRota::ColNota), QStringLiteral("provável limite de ICMP do roteador"));
    QCOMPARE(Celula(TmpPagina, 1, TPaginaRota::ColNota), QString());
    QCOMPARE(Celula(TmpPagina, 2, TPaginaRota::ColNota), QString());
    // The router's silence is not the path's loss.
    QCOMPARE(Celula(TmpPagina, 2, TPaginaRota::ColPerda), QStringLiteral("0.0%"));
    QVERIFY2(TmpPagina.LblSituacao->text().contains(QStringLiteral("perda do caminho (a do destino): 0.0%")),
             qPrintable(Tabela(TmpPagina)));
}

// The whole test in a network namespace of its own: the page probes
// loopback only, and nothing it sends can leave this process's namespace.
int main(int argc, char **argv)
{
    if (geteuid() != 0) {
        std::printf("SKIP: the namespaces need root\n");
        return 0;
    }
    TNetNsOptions TmpOpcoes;
    TmpOpcoes.EchoIgnored = true;
    TmpOpcoes.TimeLimitS = 240;
    std::string TmpErro;
    const auto TmpSaida = RunInFreshNetNs(
        TmpOpcoes,
        [argc, argv] {
            int TmpArgc = argc;
            QApplication TmpApp(TmpArgc, argv);
            int TmpResultado = 0;
            {
                TstPaginaRota TmpTeste;
                TmpResultado = QTest::qExec(&TmpTeste, argc, argv);
            }
            TMonitorRota::AguardarTrabalhadores(5000);
            std::fflush(stdout);
            std::fflush(stderr);
            return std::to_string(TmpResultado);
        },
        &TmpErro);
    if (!TmpSaida) {
        std::fprintf(stderr, "namespace: %s\n", TmpErro.c_str());
        return 1;
    }
    return std::atoi(TmpSaida->c_str());
}

#include "tst_paginarota.moc"

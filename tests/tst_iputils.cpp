#include "core/monitor/IPUtils.h"

#include <QTest>

class TstIPUtils : public QObject {
    Q_OBJECT
private slots:
    void validacao_data();
    void validacao();
    void conversoes();
};

void TstIPUtils::validacao_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("valido");
    QTest::addColumn<QString>("normalizado"); // as probed and shown

    QTest::newRow("comum") << "192.168.0.1" << true << "192.168.0.1";
    QTest::newRow("zeros a esquerda") << "010.001.1.1" << true << "10.1.1.1";
    QTest::newRow("0255 e 255") << "1.2.3.0255" << true << "1.2.3.255";
    QTest::newRow("limites") << "0.0.0.0" << true << "0.0.0.0";
    QTest::newRow("maximo") << "255.255.255.255" << true << "255.255.255.255";
    QTest::newRow("muitos zeros") << "0000000001.2.3.4" << true << "1.2.3.4";
    QTest::newRow("dois pontos") << "192.168.0" << false << "";
    QTest::newRow("quatro pontos") << "1.2.3.4.5" << false << "";
    QTest::newRow("256") << "1.2.3.256" << false << "";
    QTest::newRow("octeto vazio") << "1..2.3" << false << "";
    QTest::newRow("ponto final") << "1.2.3." << false << "";
    QTest::newRow("branco antes") << " 1.2.3.4" << false << "";
    QTest::newRow("branco depois") << "1.2.3.4 " << false << "";
    QTest::newRow("negativo") << "-1.2.3.4" << false << "";
    QTest::newRow("vazio") << "" << false << "";
    QTest::newRow("so brancos") << "   " << false << "";
    QTest::newRow("letras") << "abc" << false << "";
    QTest::newRow("nome") << "router.local" << false << "";
    QTest::newRow("ipv6") << "::1" << false << "";
    QTest::newRow("ipv4 mapeado") << "::ffff:1.2.3.4" << false << "";
    QTest::newRow("300 digitos") << QString(300, u'9') << false << "";
    QTest::newRow("300 digitos num octeto") << "1.2.3." + QString(300, u'9') << false << "";
    QTest::newRow("digitos arabes") << QString::fromUtf8("١.2.3.4") << false << "";
}

void TstIPUtils::validacao()
{
    QFETCH(QString, texto);
    QFETCH(bool, valido);
    QFETCH(QString, normalizado);

    QCOMPARE(IsIPAdress(texto), valido);
    if (valido)
        QCOMPARE(IPToStr(CardinalToIP(IPToCardinal(StrToIP(texto)))), normalizado);
}

void TstIPUtils::conversoes()
{
    const TIPAdresse Ip = StrToIP(QStringLiteral("192.168.10.254"));
    QCOMPARE(int(Ip.Oct1), 192);
    QCOMPARE(int(Ip.Oct4), 254);
    QCOMPARE(IPToCardinal(Ip), 0xC0A80AFEu);
    QCOMPARE(IPToStr(CardinalToIP(0x7F000001u)), QStringLiteral("127.0.0.1"));
    QCOMPARE(IPToCardinal(CardinalToIP(0xFFFFFFFFu)), 0xFFFFFFFFu);
}

QTEST_GUILESS_MAIN(TstIPUtils)
#include "tst_iputils.moc"

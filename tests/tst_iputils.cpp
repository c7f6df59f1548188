/*
 * Checks the address helpers of IPUtils.h against tables of texts. IPv4 rows go through the
 * validator and, when valid, through a round trip of text, octets, 32-bit number and back to text.
 * IPv6 rows compare the normalizer's output with the expected canonical text, where an empty
 * string stands for a rejected input. The tests share no state, so rows can be added or reordered
 * freely.
 */
#include "core/monitor/IPUtils.h"

#include <QTest>

class TstIPUtils : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: validacao runs once for each row that validacao_data adds,
    // and ipv6 likewise.
    void validacao_data();
    void validacao();
    void conversoes();
    void ipv6_data();
    void ipv6();
};

void TstIPUtils::validacao_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("valido");
    QTest::addColumn<QString>("normalizado"); // as probed and shown

    QTest::newRow("comum") << "192.168.0.1" << true << "192.168.0.1";
    // Leading zeros are dropped and the octet stays decimal: "010" gives 10, not the octal 8.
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
    // Far too long for any built-in integer, so an overflow in the parser must not turn it into a
    // valid octet.
    QTest::newRow("300 digitos") << QString(300, u'9') << false << "";
    QTest::newRow("300 digitos num octeto") << "1.2.3." + QString(300, u'9') << false << "";
    // The first character is the Arabic-Indic digit one: a Unicode digit, but not an ASCII one.
    QTest::newRow("digitos arabes") << QString::fromUtf8("١.2.3.4") << false << "";
}

void TstIPUtils::validacao()
{
    QFETCH(QString, texto);
    QFETCH(bool, valido);
    QFETCH(QString, normalizado);

    QCOMPARE(IsIPAdress(texto), valido);
    // Rejected rows stop here, so their empty normalizado is never compared and nothing is asked
    // of StrToIP for bad text.
    if (valido)
        QCOMPARE(IPToStr(CardinalToIP(IPToCardinal(StrToIP(texto)))), normalizado);
}

void TstIPUtils::conversoes()
{
    const TIPAdresse Ip = StrToIP(QStringLiteral("192.168.10.254"));
    QCOMPARE(int(Ip.Oct1), 192);
    QCOMPARE(int(Ip.Oct4), 254);
    // The first octet is the most significant byte: 192, 168, 10, 254 are C0, A8, 0A, FE.
    QCOMPARE(IPToCardinal(Ip), 0xC0A80AFEu);
    QCOMPARE(IPToStr(CardinalToIP(0x7F000001u)), QStringLiteral("127.0.0.1"));
    QCOMPARE(IPToCardinal(CardinalToIP(0xFFFFFFFFu)), 0xFFFFFFFFu);
}

void TstIPUtils::ipv6_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("canonico"); // empty: not an IPv6 address

    QTest::newRow("loopback") << "::1" << "::1";
    QTest::newRow("loopback por extenso") << "0:0:0:0:0:0:0:1" << "::1";
    QTest::newRow("nao especificado") << "::" << "::";
    QTest::newRow("maiusculas e zeros a esquerda") << "2001:0DB8:0000:0000:0000:0000:0000:0001" << "2001:db8::1";
    // The two zeros after db8 stay written out, because the run of three at the end is longer and
    // "::" may appear only once.
    QTest::newRow("maior sequencia de zeros") << "2001:db8:0:0:1:0:0:0" << "2001:db8:0:0:1::";
    QTest::newRow("empate fica a primeira") << "2001:0:0:1:0:0:1:1" << "2001::1:0:0:1:1";
    QTest::newRow("zero sozinho nao se comprime") << "2001:db8:0:1:1:1:1:1" << "2001:db8:0:1:1:1:1:1";
    // Accepted on input, where "::" fills the one group missing from seven, but written back as a
    // plain 0.
    QTest::newRow(":: por um grupo so") << "2001:db8::1:1:1:1:1" << "2001:db8:0:1:1:1:1:1";
    QTest::newRow(":: no fim") << "fe80::" << "fe80::";
    QTest::newRow("sem zeros") << "1:2:3:4:5:6:7:8" << "1:2:3:4:5:6:7:8";
    QTest::newRow("ula") << "FD00::9" << "fd00::9";
    QTest::newRow("ipv4 mapeado") << "::FFFF:192.0.2.1" << "::ffff:192.0.2.1";
    QTest::newRow("ipv4 mapeado em hex") << "::ffff:c000:201" << "::ffff:192.0.2.1";
    // Without the mapped prefix the dotted tail becomes two hex groups: 1.2 is 0102 and 3.4 is
    // 0304.
    QTest::newRow("ipv4 no fim, por extenso") << "1:2:3:4:5:6:1.2.3.4" << "1:2:3:4:5:6:102:304";
    QTest::newRow("ipv4 puro") << "192.168.0.1" << "";
    QTest::newRow("vazio") << "" << "";
    QTest::newRow("um dois-pontos") << ":" << "";
    QTest::newRow("tres dois-pontos") << ":::" << "";
    QTest::newRow("dois ::") << "1::2::3" << "";
    QTest::newRow("dois-pontos sozinho no inicio") << ":1:2:3:4:5:6:7" << "";
    QTest::newRow("dois-pontos sozinho no fim") << "1:2:3:4:5:6:7:" << "";
    QTest::newRow("sete grupos") << "1:2:3:4:5:6:7" << "";
    QTest::newRow("nove grupos") << "1:2:3:4:5:6:7:8:9" << "";
    // All eight groups are already there, leaving "::" nothing to stand for.
    QTest::newRow("oito grupos e ::") << "1:2:3:4::5:6:7:8" << "";
    QTest::newRow("cinco digitos") << "12345::1" << "";
    QTest::newRow("letra que nao e hex") << "fg::1" << "";
    QTest::newRow("zona") << "fe80::1%eth0" << "";
    QTest::newRow("colchetes") << "[::1]" << "";
    QTest::newRow("branco") << " ::1" << "";
    QTest::newRow("ipv4 no meio") << "::1.2.3.4:1" << "";
    QTest::newRow("ipv4 antes de ::") << "1.2.3.4::" << "";
    // Stricter than IsIPAdress, which accepts leading zeros in an octet.
    QTest::newRow("ipv4 com zero a esquerda") << "::ffff:1.2.3.04" << "";
    QTest::newRow("ipv4 com 256") << "::ffff:1.2.3.256" << "";
    QTest::newRow("ipv4 com tres pontos so") << "::ffff:1.2.3" << "";
    // The dotted part counts as two groups, so seven before it make nine.
    QTest::newRow("ipv4 e oito grupos") << "1:2:3:4:5:6:7:1.2.3.4" << "";
    QTest::newRow("digitos arabes") << QString::fromUtf8("::١") << "";
}

void TstIPUtils::ipv6()
{
    QFETCH(QString, texto);
    QFETCH(QString, canonico);

    // The empty canonico doubles as the expected verdict, so one column serves both checks.
    QCOMPARE(IsIPv6Adress(texto), !canonico.isEmpty());
    QCOMPARE(NormalizarIPv6(texto), canonico);
    // IPv4 validation is untouched: an IPv6 text never passes it.
    if (!canonico.isEmpty()) {
        QVERIFY(!IsIPAdress(texto));
        // The canonical text is a fixed point.
        QCOMPARE(NormalizarIPv6(canonico), canonico);
    }
}

QTEST_GUILESS_MAIN(TstIPUtils)
#include "tst_iputils.moc"

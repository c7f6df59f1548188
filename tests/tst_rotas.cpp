#include <QtTest>

#include "CadeiaRede.h"
#include "core/rota/Rastreio.h"
#include "platform/PingSend.h"
#include "platform/Rotas.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/icmp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using THost = TCadeiaRede::THost;

namespace {

// Stands in for a kernel without the ping socket: the raw one is taken.
int SemSocketDePing(int XDominio, int XTipo, int XProtocolo)
{
    if ((XTipo & ~(SOCK_CLOEXEC | SOCK_NONBLOCK)) == SOCK_DGRAM && XProtocolo == IPPROTO_ICMP) {
        errno = EACCES;
        return -1;
    }
    return ::socket(XDominio, XTipo, XProtocolo);
}

int NenhumSocket(int, int, int)
{
    errno = EPERM;
    return -1;
}

enum TQuebra { Nenhuma, SemRotaPadrao, LigacaoDoRoteadorCaida, InterfaceDesligada };

std::vector<std::string> Enderecos(const TRastro &XRastro)
{
    std::vector<std::string> TmpLista;
    for (const TSaltoRastro &TmpSalto : XRastro.FSaltos)
        TmpLista.push_back(TmpSalto.FEndereco);
    return TmpLista;
}

QString Lista(const std::vector<std::string> &XLista)
{
    QStringList TmpTextos;
    for (const std::string &TmpItem : XLista)
        TmpTextos << (TmpItem.empty() ? QStringLiteral("(silêncio)") : QString::fromStdString(TmpItem));
    return TmpTextos.join(u", ");
}

// An ICMP message with its checksum, for the forged answers.
std::vector<uint8_t> Icmp(uint8_t XTipo, const std::vector<uint8_t> &XCorpo)
{
    std::vector<uint8_t> TmpMsg{XTipo, 0, 0, 0, 0, 0, 0, 0};
    TmpMsg.insert(TmpMsg.end(), XCorpo.begin(), XCorpo.end());
    const uint16_t TmpSoma = Checksum(TmpMsg.data(), TmpMsg.size());
    TmpMsg[2] = uint8_t(TmpSoma >> 8);
    TmpMsg[3] = uint8_t(TmpSoma);
    return TmpMsg;
}

// "Time exceeded" quoting an echo request from maquina to destino that no
// probe of ours sent (identifier XId, a sequence number never used).
std::vector<uint8_t> ExpirouForjado(uint16_t XId)
{
    std::vector<uint8_t> TmpIp(20, 0);
    TmpIp[0] = 0x45;
    TmpIp[3] = 60;
    TmpIp[8] = 1;
    TmpIp[9] = IPPROTO_ICMP;
    inet_pton(AF_INET, TCadeiaRede::EnderecoMaquina, &TmpIp[12]);
    inet_pton(AF_INET, TCadeiaRede::EnderecoDestino, &TmpIp[16]);
    std::vector<uint8_t> TmpEco{ICMP_ECHO, 0, 0, 0, uint8_t(XId >> 8), uint8_t(XId), 0xfe, 0xed};
    TmpEco.resize(8 + 32, 'x');
    TmpIp.insert(TmpIp.end(), TmpEco.begin(), TmpEco.end());
    return Icmp(ICMP_TIME_EXCEEDED, TmpIp);
}

} // namespace

class TstRotas : public QObject {
    Q_OBJECT

private:
    TCadeiaRede FCadeia;

    // What XFazer gives when run with this thread (and the threads it
    // starts) inside maquina.
    template <typename T>
    T NaMaquina(const std::function<T()> &XFazer)
    {
        TCadeiaRede::TDentro TmpDentro(FCadeia, TCadeiaRede::Maquina);
        if (TmpDentro.Falhou())
            qFatal("setns into maquina refused");
        return XFazer();
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("the chain of namespaces needs root");
        std::string TmpErro;
        QVERIFY2(FCadeia.Criar(&TmpErro), TmpErro.c_str());
    }

    void cleanupTestCase() { FCadeia.Destruir(); }

    void rota_data()
    {
        QTest::addColumn<QString>("destino");
        QTest::addColumn<int>("quebra");
        QTest::addColumn<bool>("temRota");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("erro"); // a part of FErro

        QTest::newRow("destino pelo roteador") << TCadeiaRede::EnderecoDestino << int(Nenhuma) << true
                                               << TCadeiaRede::EnderecoRoteador << "roteador" << "";
        QTest::newRow("roteador na ligação") << TCadeiaRede::EnderecoRoteador << int(Nenhuma) << true << ""
                                             << "roteador" << "";
        QTest::newRow("a própria máquina") << TCadeiaRede::EnderecoMaquina << int(Nenhuma) << true << "" << "lo"
                                           << "";
        QTest::newRow("loopback") << "127.0.0.1" << int(Nenhuma) << true << "" << "lo" << "";
        QTest::newRow("sem rota padrão") << TCadeiaRede::EnderecoDestino << int(SemRotaPadrao) << false << ""
                                         << "" << "sem rota para 10.91.3.2";
        QTest::newRow("sem rota padrão, ligação intacta") << TCadeiaRede::EnderecoRoteador << int(SemRotaPadrao)
                                                          << true << "" << "roteador" << "";
        QTest::newRow("roteador desligou a ligação") << TCadeiaRede::EnderecoDestino << int(LigacaoDoRoteadorCaida)
                                                     << false << TCadeiaRede::EnderecoRoteador << "roteador"
                                                     << "interface roteador sem conexão";
        QTest::newRow("interface da máquina desligada") << TCadeiaRede::EnderecoDestino << int(InterfaceDesligada)
                                                        << false << "" << "" << "sem rota para 10.91.3.2";
    }

    void rota()
    {
        QFETCH(QString, destino);
        QFETCH(int, quebra);
        QFETCH(bool, temRota);
        QFETCH(QString, gateway);
        QFETCH(QString, interface);
        QFETCH(QString, erro);

        // Mended however the row ends.
        auto TmpConserto = qScopeGuard([this] {
            FCadeia.LigacaoAtiva(TCadeiaRede::Maquina, TCadeiaRede::Roteador, true);
            FCadeia.LigacaoAtiva(TCadeiaRede::Roteador, TCadeiaRede::Maquina, true);
            FCadeia.RestaurarRotaPadrao();
        });
        switch (quebra) {
        case SemRotaPadrao: QVERIFY(FCadeia.RemoverRotaPadrao()); break;
        case LigacaoDoRoteadorCaida:
            QVERIFY(FCadeia.LigacaoAtiva(TCadeiaRede::Roteador, TCadeiaRede::Maquina, false));
            break;
        case InterfaceDesligada: QVERIFY(FCadeia.LigacaoAtiva(TCadeiaRede::Maquina, TCadeiaRede::Roteador, false)); break;
        default: break;
        }
        // The carrier's loss reaches the other end at once, but say so plainly.
        if (quebra == LigacaoDoRoteadorCaida)
            QTRY_VERIFY(FCadeia.Executar(TCadeiaRede::Maquina, "ip link show roteador | grep -q NO-CARRIER") == 0);

        TRotasLinux TmpRotas;
        const TRotaLocal TmpRota =
            NaMaquina<TRotaLocal>([&] { return TmpRotas.Rota(destino.toStdString()); });
        QCOMPARE(TmpRota.FTemRota, temRota);
        QCOMPARE(QString::fromStdString(TmpRota.FGateway), gateway);
        QCOMPARE(QString::fromStdString(TmpRota.FInterface), interface);
        if (erro.isEmpty())
            QCOMPARE(QString::fromStdString(TmpRota.FErro), QString());
        else
            QVERIFY2(QString::fromStdString(TmpRota.FErro).contains(erro), TmpRota.FErro.c_str());
        if (temRota && quebra == Nenhuma && destino != "127.0.0.1")
            QCOMPARE(QString::fromStdString(TmpRota.FOrigem), QString(TCadeiaRede::EnderecoMaquina));
    }

    void rastro_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("destino");
        QTest::addColumn<int>("calado");      // a host that sends no "time exceeded"; -1: none
        QTest::addColumn<bool>("ecoIgnorado"); // the destination ignores echo requests
        QTest::addColumn<QStringList>("saltos"); // "" for a silent hop
        QTest::addColumn<bool>("alcancou");
        QTest::addColumn<bool>("inalcancavel");

        const QStringList TmpCaminho{TCadeiaRede::EnderecoRoteador, TCadeiaRede::EnderecoProvedor,
                                     TCadeiaRede::EnderecoDestino};
        const QStringList TmpProvedorCalado{TCadeiaRede::EnderecoRoteador, "", TCadeiaRede::EnderecoDestino};
        const QStringList TmpDestinoMudo{TCadeiaRede::EnderecoRoteador, TCadeiaRede::EnderecoProvedor, "", "", ""};
        const QStringList TmpAteProvedor{TCadeiaRede::EnderecoRoteador, TCadeiaRede::EnderecoProvedor};
        for (const bool TmpRaw : {false, true}) {
            const char *TmpK = TmpRaw ? "raw" : "ping";
            QTest::addRow("%s: caminho livre", TmpK)
                << TmpRaw << TCadeiaRede::EnderecoDestino << -1 << false << TmpCaminho << true << false;
            QTest::addRow("%s: provedor calado", TmpK) << TmpRaw << TCadeiaRede::EnderecoDestino
                                                       << int(TCadeiaRede::Provedor) << false << TmpProvedorCalado
                                                       << true << false;
            QTest::addRow("%s: destino não responde", TmpK)
                << TmpRaw << TCadeiaRede::EnderecoDestino << -1 << true << TmpDestinoMudo << false << false;
            // The provider has no route there and says so.
            QTest::addRow("%s: rede inexistente", TmpK)
                << TmpRaw << "10.91.9.9" << -1 << false << TmpAteProvedor << false << true;
        }
    }

    void rastro()
    {
        QFETCH(bool, raw);
        QFETCH(QString, destino);
        QFETCH(int, calado);
        QFETCH(bool, ecoIgnorado);
        QFETCH(QStringList, saltos);
        QFETCH(bool, alcancou);
        QFETCH(bool, inalcancavel);

        auto TmpConserto = qScopeGuard([this, calado] {
            if (calado >= 0)
                FCadeia.LimiteIcmp(THost(calado), 0);
            FCadeia.IgnorarEco(TCadeiaRede::Destino, false);
        });
        if (calado >= 0)
            QVERIFY(FCadeia.LimiteIcmp(THost(calado), 100000));
        if (ecoIgnorado)
            QVERIFY(FCadeia.IgnorarEco(TCadeiaRede::Destino, true));

        TRotasLinux TmpRotas;
        if (raw)
            TmpRotas.FAbrirSocket = SemSocketDePing;
        const TCadeiaRede::TContadorIcmp TmpAntes = FCadeia.ContadorIcmp(TCadeiaRede::Destino);
        const TRastro TmpRastro = NaMaquina<TRastro>(
            [&] { return Rastrear(TmpRotas, destino.toStdString(), TRastro::NoAlarme, 1234, TOpcoesRastreio{}); });
        const TCadeiaRede::TContadorIcmp TmpDepois = FCadeia.ContadorIcmp(TCadeiaRede::Destino);

        std::vector<std::string> TmpEsperados;
        for (const QString &TmpSalto : saltos)
            TmpEsperados.push_back(TmpSalto.toStdString());
        QCOMPARE(Lista(Enderecos(TmpRastro)), Lista(TmpEsperados));
        QCOMPARE(TmpRastro.FAlcancou, alcancou);
        QCOMPARE(TmpRastro.FDestino, destino.toStdString());
        QCOMPARE(TmpRastro.FQuandoMs, int64_t(1234));
        QCOMPARE(TmpRastro.FMomento, int(TRastro::NoAlarme));
        for (size_t I = 0; I < TmpRastro.FSaltos.size(); ++I) {
            const TSaltoRastro &TmpSalto = TmpRastro.FSaltos[I];
            QCOMPARE(TmpSalto.FTtl, int(I) + 1);
            QCOMPARE(TmpSalto.FEnviados, 3);
            // Nothing in the chain loses a packet: a hop answers all or none.
            QCOMPARE(TmpSalto.FRespostas, TmpSalto.FEndereco.empty() ? 0 : 3);
            QCOMPARE(int(TmpSalto.FTemposUs.size()), TmpSalto.FRespostas);
            QCOMPARE(TmpSalto.FDestino, alcancou && I + 1 == TmpRastro.FSaltos.size());
            QCOMPARE(TmpSalto.FInalcancavel, inalcancavel && I + 1 == TmpRastro.FSaltos.size());
        }
        // Hop by hop: the destination sees only the probes that reached it
        // (three per TTL from its distance on), none from probes sent past it.
        const long TmpRecebidos = TmpDepois.FInEchos - TmpAntes.FInEchos;
        if (destino == TCadeiaRede::EnderecoDestino)
            QCOMPARE(TmpRecebidos, long(3 * (saltos.size() - 2)));
    }

    void semPermissao()
    {
        TRotasLinux TmpRotas;
        TmpRotas.FAbrirSocket = NenhumSocket;
        const TSondaSalto TmpSonda = NaMaquina<TSondaSalto>(
            [&] { return TmpRotas.Sondar(TCadeiaRede::EnderecoDestino, 1, 1000); });
        QVERIFY(TmpSonda.FSemPermissao);
        QCOMPARE(TmpSonda.FTipo, int(TSondaSalto::Silencio));
        const TRastro TmpRastro = NaMaquina<TRastro>(
            [&] { return Rastrear(TmpRotas, TCadeiaRede::EnderecoDestino, TRastro::NoAlarme, 0); });
        // Never asked is not silent: no hop, and not three seconds of waits.
        QVERIFY(TmpRastro.FSaltos.empty());
        QVERIFY(!TmpRastro.FAlcancou);
    }

    // While a TTL-1 probe waits (the router sends no "time exceeded" of its
    // own), the router forges answers: a "time exceeded" quoting a request
    // with our identifier but a sequence number and payload we never sent,
    // and an echo reply that is not ours. Neither may count.
    void respostaForjada_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::newRow("ping") << false;
        QTest::newRow("raw") << true;
    }

    void respostaForjada()
    {
        QFETCH(bool, raw);
        auto TmpConserto = qScopeGuard([this] { FCadeia.LimiteIcmp(TCadeiaRede::Roteador, 0); });
        QVERIFY(FCadeia.LimiteIcmp(TCadeiaRede::Roteador, 100000));

        TRotasLinux TmpRotas;
        if (raw)
            TmpRotas.FAbrirSocket = SemSocketDePing;
        std::atomic<bool> TmpFim{false};
        std::thread TmpForjador([this, &TmpFim] {
            TCadeiaRede::TDentro TmpDentro(FCadeia, TCadeiaRede::Roteador);
            const int TmpFd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (TmpDentro.Falhou() || TmpFd < 0)
                return;
            sockaddr_in TmpPara{};
            TmpPara.sin_family = AF_INET;
            inet_pton(AF_INET, TCadeiaRede::EnderecoMaquina, &TmpPara.sin_addr);
            // A raw probe's identifier is the pid; a ping socket's is its port, unknown here.
            const std::vector<uint8_t> TmpExpirou = ExpirouForjado(uint16_t(getpid() & 0xffff));
            std::vector<uint8_t> TmpCorpo{uint8_t(getpid() >> 8), uint8_t(getpid()), 0xfe, 0xed};
            TmpCorpo.resize(4 + 32, 'y');
            const std::vector<uint8_t> TmpEco = Icmp(ICMP_ECHOREPLY, TmpCorpo);
            while (!TmpFim.load()) {
                for (const auto *TmpMsg : {&TmpExpirou, &TmpEco})
                    sendto(TmpFd, TmpMsg->data(), TmpMsg->size(), 0, reinterpret_cast<sockaddr *>(&TmpPara),
                           sizeof TmpPara);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            close(TmpFd);
        });
        auto TmpPara = qScopeGuard([&] {
            TmpFim = true;
            TmpForjador.join();
        });
        const TSondaSalto TmpSonda = NaMaquina<TSondaSalto>(
            [&] { return TmpRotas.Sondar(TCadeiaRede::EnderecoDestino, 1, 800); });
        QCOMPARE(QString::fromStdString(TmpSonda.FEndereco), QString());
        QCOMPARE(TmpSonda.FTipo, int(TSondaSalto::Silencio));
        QCOMPARE(TmpSonda.FTempoUs, -1);
        QVERIFY(!TmpSonda.FSemPermissao);
    }

    // Many probes at once on both paths: each gets its own hop's answer.
    void sondasSimultaneas()
    {
        TRotasLinux TmpPing, TmpRaw;
        TmpRaw.FAbrirSocket = SemSocketDePing;
        struct TPedido {
            TRotasLinux *FRotas;
            const char *FDestino;
            int FTtl;
            const char *FEsperado;
            int FTipo;
        };
        const std::vector<TPedido> TmpPedidos{
            {&TmpPing, TCadeiaRede::EnderecoDestino, 1, TCadeiaRede::EnderecoRoteador, TSondaSalto::Expirou},
            {&TmpRaw, TCadeiaRede::EnderecoDestino, 1, TCadeiaRede::EnderecoRoteador, TSondaSalto::Expirou},
            {&TmpPing, TCadeiaRede::EnderecoDestino, 2, TCadeiaRede::EnderecoProvedor, TSondaSalto::Expirou},
            {&TmpRaw, TCadeiaRede::EnderecoReferencia, 2, TCadeiaRede::EnderecoProvedor, TSondaSalto::Expirou},
            {&TmpPing, TCadeiaRede::EnderecoDestino, 3, TCadeiaRede::EnderecoDestino, TSondaSalto::Destino},
            {&TmpRaw, TCadeiaRede::EnderecoDestino, 3, TCadeiaRede::EnderecoDestino, TSondaSalto::Destino},
            {&TmpPing, TCadeiaRede::EnderecoReferencia, 9, TCadeiaRede::EnderecoReferencia, TSondaSalto::Destino},
            {&TmpRaw, TCadeiaRede::EnderecoReferencia, 3, TCadeiaRede::EnderecoReferencia, TSondaSalto::Destino},
        };
        std::vector<TSondaSalto> TmpRespostas(TmpPedidos.size() * 4);
        NaMaquina<int>([&] {
            std::vector<std::jthread> TmpTrabalhos;
            for (size_t I = 0; I < TmpRespostas.size(); ++I) {
                TmpTrabalhos.emplace_back([&, I] {
                    const TPedido &P = TmpPedidos[I % TmpPedidos.size()];
                    TmpRespostas[I] = P.FRotas->Sondar(P.FDestino, P.FTtl, 2000);
                });
            }
            return 0;
        });
        for (size_t I = 0; I < TmpRespostas.size(); ++I) {
            const TPedido &P = TmpPedidos[I % TmpPedidos.size()];
            QCOMPARE(QString::fromStdString(TmpRespostas[I].FEndereco), QString(P.FEsperado));
            QCOMPARE(TmpRespostas[I].FTipo, P.FTipo);
            QVERIFY(TmpRespostas[I].FTempoUs >= 0);
        }
    }

    void nomeReverso()
    {
        TRotasLinux TmpRotas;
        // Not an address: nothing to look up.
        QCOMPARE(TmpRotas.NomeReverso("não é endereço", 500), std::string());
        // The loopback's name comes from /etc/hosts, without any resolver.
        const std::string TmpNome = TmpRotas.NomeReverso("127.0.0.1", 5000);
        QVERIFY2(!TmpNome.empty(), "127.0.0.1 has no name in /etc/hosts");
    }

    void textoRastro_data()
    {
        QTest::addColumn<QString>("endereco");
        QTest::addColumn<int>("enviados");
        QTest::addColumn<QList<int>>("temposUs");
        QTest::addColumn<QStringList>("colunas"); // what follows the hop number

        QTest::newRow("três respostas") << "10.91.1.1" << 3 << QList<int>{1000, 2000, 3000}
                                        << QStringList{"10.91.1.1", "0.0%", "3", "3.0", "2.0", "1.0", "3.0", "1.0"};
        QTest::newRow("uma perdida") << "10.91.2.2" << 3 << QList<int>{260, 1740}
                                     << QStringList{"10.91.2.2", "33.3%", "3", "1.7", "1.0", "0.3", "1.7", "1.0"};
        QTest::newRow("uma resposta") << "10.91.3.2" << 3 << QList<int>{12345}
                                      << QStringList{"10.91.3.2", "66.7%", "3", "12.3", "12.3", "12.3", "12.3", "0.0"};
        QTest::newRow("silêncio") << "" << 3 << QList<int>{}
                                  << QStringList{"???", "100.0%", "3", "-", "-", "-", "-", "-"};
    }

    void textoRastro()
    {
        QFETCH(QString, endereco);
        QFETCH(int, enviados);
        QFETCH(QList<int>, temposUs);
        QFETCH(QStringList, colunas);

        TRastro TmpRastro;
        TSaltoRastro TmpPrimeiro;
        TmpPrimeiro.FTtl = 1;
        TmpPrimeiro.FEndereco = "192.168.100.254";
        TmpPrimeiro.FEnviados = 3;
        TmpPrimeiro.FRespostas = 3;
        TmpPrimeiro.FTemposUs = {100, 100, 100};
        TSaltoRastro TmpSalto;
        TmpSalto.FTtl = 2;
        TmpSalto.FEndereco = endereco.toStdString();
        TmpSalto.FEnviados = enviados;
        TmpSalto.FRespostas = int(temposUs.size());
        for (const int TmpUs : temposUs)
            TmpSalto.FTemposUs.push_back(TmpUs);
        TmpRastro.FSaltos = {TmpPrimeiro, TmpSalto};

        const QStringList TmpLinhas = TextoRastro(TmpRastro).split(u'\n');
        QCOMPARE(TmpLinhas.size(), 4); // header, two hops, the empty rest after the last '\n'
        QCOMPARE(TmpLinhas.last(), QString());
        const QStringList TmpCabecalho = TmpLinhas[0].split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(TmpCabecalho, (QStringList{"Host", "Loss%", "Snt", "Last", "Avg", "Best", "Wrst", "StDev"}));
        QStringList TmpCampos = TmpLinhas[2].split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(TmpCampos.takeFirst(), QStringLiteral("2."));
        QCOMPARE(TmpCampos, colunas);
        // Columns line up: each line as long as the header, the numbers right-aligned under theirs.
        QCOMPARE(TmpLinhas[1].size(), TmpLinhas[0].size());
        QCOMPARE(TmpLinhas[2].size(), TmpLinhas[0].size());
        QCOMPARE(TmpLinhas[2].lastIndexOf(colunas.last()) + colunas.last().size(), TmpLinhas[0].size());
        QCOMPARE(TmpLinhas[2].indexOf(TmpCampos[1] + u' ') + TmpCampos[1].size(),
                 TmpLinhas[0].indexOf(QStringLiteral("Loss%")) + 5);
    }
};

QTEST_GUILESS_MAIN(TstRotas)
#include "tst_rotas.moc"

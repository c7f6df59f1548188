/*
 * Checks route lookup, path tracing and reverse name lookup against real kernel behaviour, on a
 * chain of network namespaces that is built once and shared by the tests. A test typically breaks
 * or silences one part of the chain, runs a TRotasLinux call from inside the namespace maquina,
 * compares the result and lets a scope guard mend the chain for the next test. Replaceable socket
 * openers push the probes onto the raw path or refuse them altogether, while TForjador plays a
 * router whose answers are slightly wrong. Name lookups run in a separate child with its own hosts
 * file and name server. The last test needs no network and checks only the text table made from a
 * trace.
 */
#include <QtTest>

#include "CadeiaRede.h"
#include "NetNs.h"
#include "core/rota/Rastreio.h"
#include "platform/PingSend.h"
#include "platform/Rotas.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/icmp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using THost = TCadeiaRede::THost;

namespace {

// Stands in for a kernel without the ping socket: the raw one is taken.
int SemSocketDePing(int XDominio, int XTipo, int XProtocolo)
{
    // The flag bits are masked off first because Linux lets them be combined with the socket type,
    // so SOCK_DGRAM with SOCK_CLOEXEC still matches. Requests for other types or protocols reach
    // the real socket call.
    if ((XTipo & ~(SOCK_CLOEXEC | SOCK_NONBLOCK)) == SOCK_DGRAM && XProtocolo == IPPROTO_ICMP) {
        errno = EACCES;
        return -1;
    }
    return ::socket(XDominio, XTipo, XProtocolo);
}

// Refuses each open whatever its arguments, so neither the ping socket nor the raw one can be had.
// The semPermissao test uses it to tell a refused probe from an unanswered one.
int NenhumSocket(int, int, int)
{
    errno = EPERM;
    return -1;
}

// Travels through the test table as an int, since the column is declared that way, and is matched
// again in the switch in rota().
enum TQuebra { Nenhuma, SemRotaPadrao, LigacaoDoRoteadorCaida, InterfaceDesligada };

// Keeps one entry per hop in path order. A silent hop stays as an empty string, so positions still
// correspond to TTLs.
std::vector<std::string> Enderecos(const TRastro &XRastro)
{
    std::vector<std::string> TmpLista;
    for (const TSaltoRastro &TmpSalto : XRastro.FSaltos)
        TmpLista.push_back(TmpSalto.FEndereco);
    return TmpLista;
}

// Joins a path into one text so that a failed QCOMPARE prints both whole paths, with silent hops
// visible instead of blank.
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
    // The header is eight bytes with the code, checksum and remaining fields at zero. The checksum
    // field has to be zero while the sum is computed over header and body.
    std::vector<uint8_t> TmpMsg{XTipo, 0, 0, 0, 0, 0, 0, 0};
    TmpMsg.insert(TmpMsg.end(), XCorpo.begin(), XCorpo.end());
    const uint16_t TmpSoma = Checksum(TmpMsg.data(), TmpMsg.size());
    // The high byte goes first, as the network expects: a sum of 0x1234 is stored as 0x12 then
    // 0x34.
    TmpMsg[2] = uint8_t(TmpSoma >> 8);
    TmpMsg[3] = uint8_t(TmpSoma);
    return TmpMsg;
}

// Threads of this process now.
int Tarefas()
{
    int TmpConta = 0;
    if (DIR *TmpDir = opendir("/proc/self/task")) {
        // Each thread has one numbered entry here, so skipping names that begin with a dot leaves
        // exactly the threads. If the directory can't be opened the count stays 0.
        while (const dirent *TmpE = readdir(TmpDir))
            TmpConta += TmpE->d_name[0] != '.';
        closedir(TmpDir);
    }
    return TmpConta;
}

// A name server that answers one PTR query with "servidor.casa", XAtrasoMs late.
void ResponderPtr(int XFd, int XAtrasoMs)
{
    // Serves a single datagram and then returns. The receive blocks until a query comes or the
    // socket is shut down, which is how nomeReverso() releases a server that was never asked.
    uint8_t TmpPedido[512];
    sockaddr_in TmpDe{};
    socklen_t TmpTam = sizeof TmpDe;
    const ssize_t TmpLidos = recvfrom(XFd, TmpPedido, sizeof TmpPedido, 0, reinterpret_cast<sockaddr *>(&TmpDe), &TmpTam);
    // Twelve bytes is the size of a DNS header. The signed comparison also catches the -1 of a
    // failed receive.
    if (TmpLidos < 12)
        return;
    // The question ends after its name's zero byte, its type and class.
    size_t TmpFimPergunta = 12;
    // Each label starts with its length, so the walk hops from label to label. For
    // 1.1.91.10.in-addr.arpa the position goes 12, 14, 16, 19, 22, 30 and stops on the zero byte
    // at 35.
    while (TmpFimPergunta < size_t(TmpLidos) && TmpPedido[TmpFimPergunta] != 0)
        TmpFimPergunta += size_t(TmpPedido[TmpFimPergunta]) + 1;
    // Skips the zero byte plus two bytes of type and two of class. In the same example the
    // question ends at 40.
    TmpFimPergunta += 5;
    // A query cut short would otherwise make the copy below read beyond what was received.
    if (TmpFimPergunta > size_t(TmpLidos))
        return;
    // Starting from the query's own bytes keeps its identifier and question, which a resolver
    // matches against what it asked.
    std::vector<uint8_t> TmpResposta(TmpPedido, TmpPedido + TmpFimPergunta);
    TmpResposta[2] = 0x81; // a response, recursion desired
    TmpResposta[3] = 0x80; // recursion available, no error
    TmpResposta[6] = 0;
    TmpResposta[7] = 1;    // one answer
    // Anything the query carried after its question was cut off by the copy, so the counts of the
    // two remaining sections must be zero too.
    TmpResposta[8] = TmpResposta[9] = TmpResposta[10] = TmpResposta[11] = 0;
    const uint8_t TmpNome[] = {8, 's', 'e', 'r', 'v', 'i', 'd', 'o', 'r', 4, 'c', 'a', 's', 'a', 0};
    // The record refers back to the question's name at offset 12 instead of repeating it. Its last
    // byte is the length of the name that follows, 15 here, and must agree with TmpNome.
    const uint8_t TmpRegistro[] = {0xc0, 12, 0, 12, 0, 1, 0, 0, 0, 60, 0, uint8_t(sizeof TmpNome)};
    TmpResposta.insert(TmpResposta.end(), std::begin(TmpRegistro), std::end(TmpRegistro));
    TmpResposta.insert(TmpResposta.end(), std::begin(TmpNome), std::end(TmpNome));
    // The delay comes after the answer is built and just before it is sent, so the caller sees a
    // slow server and not a lost query.
    std::this_thread::sleep_for(std::chrono::milliseconds(XAtrasoMs));
    sendto(XFd, TmpResposta.data(), TmpResposta.size(), 0, reinterpret_cast<sockaddr *>(&TmpDe), TmpTam);
}

// Fiel is the control. Each other value spoils one property of the answer, so a probe that wrongly
// accepts it points to the check that did not hold.
enum TForma { Fiel, OutroDestino, OutraSequencia, OutroConteudo, SomaErrada, EcoDeOutro };

// Inside roteador: watches its end of the link to maquina for an echo
// request toward destino with TTL 1 and answers it once, in its TForma.
class TForjador {
public:
    // The thread starts in the constructor body, when the flags it reads and writes are already
    // initialised. It keeps a reference to the chain, which must therefore outlive this object.
    TForjador(const TCadeiaRede &XCadeia, TForma XForma) : FForma(XForma)
    {
        FTrabalho = std::thread([this, &XCadeia] { Rodar(XCadeia); });
    }
    // The worker notices FFim after at most one 50 ms poll. The join is required: destroying a
    // std::thread that is still joinable ends the program.
    ~TForjador()
    {
        FFim = true;
        FTrabalho.join();
    }
    // Waits up to 500 times 10 ms, about five seconds, and leaves early if the setup failed. Only
    // a true result means that the listening socket is bound and will see a probe sent from now
    // on.
    bool EsperarPronto()
    {
        for (int I = 0; I < 500 && !FPronto.load() && !FFalhou.load(); ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return FPronto.load();
    }
    // True means that a matching request was seen and an answer was about to go out. Falhou()
    // tells whether the setup or the send went wrong.
    bool Respondeu() const { return FRespondeu.load(); }
    bool Falhou() const { return FFalhou.load(); }

private:
    void Rodar(const TCadeiaRede &XCadeia)
    {
        // The thread must be inside roteador before the sockets are opened, because a socket
        // belongs to the network namespace in which it was created.
        TCadeiaRede::TDentro TmpDentro(XCadeia, TCadeiaRede::Roteador);
        // With SOCK_DGRAM a packet socket strips the link header, so the buffer starts at the IP
        // header and the fixed offsets used below hold.
        const int TmpEscuta = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        const int TmpEnvio = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        // Closes whichever sockets were opened on each way out, including the early return when
        // the setup fails.
        auto TmpFecha = qScopeGuard([&] {
            if (TmpEscuta >= 0)
                close(TmpEscuta);
            if (TmpEnvio >= 0)
                close(TmpEnvio);
        });
        sockaddr_ll TmpLigacao{};
        TmpLigacao.sll_family = AF_PACKET;
        TmpLigacao.sll_protocol = htons(ETH_P_IP);
        // An unknown interface gives index 0, and a packet socket bound to index 0 would listen on
        // every interface, so 0 is treated as a failure below.
        TmpLigacao.sll_ifindex = int(if_nametoindex("maquina"));
        if (TmpDentro.Falhou() || TmpEscuta < 0 || TmpEnvio < 0 || TmpLigacao.sll_ifindex == 0
            || bind(TmpEscuta, reinterpret_cast<sockaddr *>(&TmpLigacao), sizeof TmpLigacao) != 0) {
            FFalhou = true;
            return;
        }
        // Published only after the bind has succeeded, since the test sends its probe as soon as
        // it sees this flag.
        FPronto = true;
        in_addr TmpMaquina{}, TmpDestino{}, TmpReferencia{};
        inet_pton(AF_INET, TCadeiaRede::EnderecoMaquina, &TmpMaquina);
        inet_pton(AF_INET, TCadeiaRede::EnderecoDestino, &TmpDestino);
        inet_pton(AF_INET, TCadeiaRede::EnderecoReferencia, &TmpReferencia);
        uint8_t TmpPacote[2048];
        while (!FFim.load() && !FRespondeu.load()) {
            // The short timeout lets the loop look at FFim again even when nothing arrives on the
            // link.
            pollfd TmpEspera{TmpEscuta, POLLIN, 0};
            if (poll(&TmpEspera, 1, 50) <= 0)
                continue;
            sockaddr_ll TmpDe{};
            socklen_t TmpTam = sizeof TmpDe;
            const ssize_t TmpLidos = recvfrom(TmpEscuta, TmpPacote, sizeof TmpPacote, 0,
                                              reinterpret_cast<sockaddr *>(&TmpDe), &TmpTam);
            // 28 bytes are a minimal IP header of 20 plus an ICMP header of 8. A packet socket
            // also sees what the router itself sends, and those packets must not be taken for
            // requests.
            if (TmpLidos < 28 || TmpDe.sll_pkttype == PACKET_OUTGOING)
                continue;
            // The low four bits count the header in 32-bit words: a first byte of 0x45 gives 5
            // times 4, or 20 bytes.
            const size_t TmpIhl = size_t(TmpPacote[0] & 0x0f) * 4;
            // Checks, within the IP header, the protocol at 9, the TTL at 8, the source at 12 and
            // the destination at 16. The length test comes first, so the ICMP type and the
            // sequence byte at TmpIhl + 7 are known to lie inside the packet.
            if (size_t(TmpLidos) < TmpIhl + 8 || TmpPacote[9] != IPPROTO_ICMP || TmpPacote[8] != 1
                || std::memcmp(TmpPacote + 12, &TmpMaquina, 4) != 0 || std::memcmp(TmpPacote + 16, &TmpDestino, 4) != 0
                || TmpPacote[TmpIhl] != ICMP_ECHO)
                continue;
            // The spoiling is done on a copy holding the whole datagram, since a "time exceeded"
            // message quotes the packet it is about, IP header included.
            std::vector<uint8_t> TmpPedido(TmpPacote, TmpPacote + TmpLidos);
            std::vector<uint8_t> TmpResposta;
            if (FForma == EcoDeOutro) {
                // Our identifier, sequence number and payload, from the wrong host.
                TmpResposta.assign(TmpPedido.begin() + long(TmpIhl), TmpPedido.end());
                TmpResposta[0] = ICMP_ECHOREPLY;
                // Changing the type made the copied checksum stale. The field is cleared and
                // summed again, so this answer is well formed and can be refused only for its
                // sender.
                TmpResposta[2] = TmpResposta[3] = 0;
                const uint16_t TmpSoma = Checksum(TmpResposta.data(), TmpResposta.size());
                TmpResposta[2] = uint8_t(TmpSoma >> 8);
                TmpResposta[3] = uint8_t(TmpSoma);
            } else {
                if (FForma == OutroDestino)
                    std::memcpy(&TmpPedido[16], &TmpReferencia, 4);
                // The sequence number fills bytes 6 and 7 of the ICMP header, high byte first.
                // Flipping the lowest bit gives a neighbouring number, for example 4 becomes 5.
                if (FForma == OutraSequencia)
                    TmpPedido[TmpIhl + 7] ^= 0x01;
                if (FForma == OutroConteudo)
                    TmpPedido.back() ^= 0x01;
                // The checksum is computed after the quoted packet was altered, so the outer
                // message is valid in those forms. Only SomaErrada, which changes the sum
                // afterwards, sends a bad one.
                TmpResposta = Icmp(ICMP_TIME_EXCEEDED, TmpPedido);
                if (FForma == SomaErrada)
                    TmpResposta[3] ^= 0x01;
            }
            sockaddr_in TmpPara{};
            TmpPara.sin_family = AF_INET;
            TmpPara.sin_addr = TmpMaquina;
            // Said before the send: a faithful answer ends the probe at once.
            FRespondeu = true;
            // The raw socket adds the IP header with the router's own address as source and sends
            // the ICMP bytes as given, so a wrong checksum stays wrong on the wire.
            if (sendto(TmpEnvio, TmpResposta.data(), TmpResposta.size(), 0, reinterpret_cast<sockaddr *>(&TmpPara),
                       sizeof TmpPara)
                != ssize_t(TmpResposta.size()))
                FFalhou = true;
        }
    }

    TForma FForma;
    // These flags are the whole conversation between the test's thread and the worker, hence
    // atomic. FFalhou covers both a failed setup and a failed send.
    std::atomic<bool> FPronto{false}, FFalhou{false}, FRespondeu{false}, FFim{false};
    std::thread FTrabalho;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls each test once per
// row of its _data slot. The rows share one chain, so whatever a row changes has to be undone
// before it ends.
class TstRotas : public QObject {
    Q_OBJECT

private:
    TCadeiaRede FCadeia;

    // What XFazer gives when run with this thread (and the threads it
    // starts) inside maquina.
    template <typename T>
    T NaMaquina(const std::function<T()> &XFazer)
    {
        // Stays alive until XFazer has returned, so the call runs wholly inside maquina. Running
        // it after a refused entry would probe the host's own network, which is why a refusal
        // aborts the program.
        TCadeiaRede::TDentro TmpDentro(FCadeia, TCadeiaRede::Maquina);
        if (TmpDentro.Falhou())
            qFatal("setns into maquina refused");
        return XFazer();
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the other tests as well, including those that don't touch
        // the chain.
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
        QTest::addColumn<QString>("erro"); // found in FErro

        QTest::newRow("destino pelo roteador") << TCadeiaRede::EnderecoDestino << int(Nenhuma) << true
                                               << TCadeiaRede::EnderecoRoteador << "roteador" << "";
        // A neighbour on the same link is reached directly, so a route is expected with an empty
        // gateway.
        QTest::newRow("roteador na ligação") << TCadeiaRede::EnderecoRoteador << int(Nenhuma) << true << ""
                                             << "roteador" << "";
        QTest::newRow("a própria máquina") << TCadeiaRede::EnderecoMaquina << int(Nenhuma) << true << "" << "lo"
                                           << "";
        QTest::newRow("loopback") << "127.0.0.1" << int(Nenhuma) << true << "" << "lo" << "";
        QTest::newRow("sem rota padrão") << TCadeiaRede::EnderecoDestino << int(SemRotaPadrao) << false << ""
                                         << "" << "sem rota para 10.91.3.2";
        QTest::newRow("sem rota padrão, ligação intacta") << TCadeiaRede::EnderecoRoteador << int(SemRotaPadrao)
                                                          << true << "" << "roteador" << "";
        // The route entry outlives the loss of carrier, so gateway and interface are still
        // expected although temRota is false. In the next row the machine's own interface is down,
        // its routes are gone and both are expected empty.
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
            // The link is raised before the default route is restored, because the kernel accepts
            // a gateway only when it can be reached over an interface that is up. The guard is set
            // before anything is broken, since a failed QVERIFY returns from the function at once.
            FCadeia.LigacaoAtiva(TCadeiaRede::Maquina, TCadeiaRede::Roteador, true);
            FCadeia.LigacaoAtiva(TCadeiaRede::Roteador, TCadeiaRede::Maquina, true);
            FCadeia.RestaurarRotaPadrao();
        });
        // Each break is verified on its own, so a chain that could not be broken fails here and
        // not as a confusing route result. Nenhuma takes the default branch.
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

        // The object may be created outside the namespace, but the lookup itself has to run inside
        // maquina, because each network namespace has its own routing table.
        TRotasLinux TmpRotas;
        const TRotaLocal TmpRota =
            NaMaquina<TRotaLocal>([&] { return TmpRotas.Rota(destino.toStdString()); });
        QCOMPARE(TmpRota.FTemRota, temRota);
        QCOMPARE(QString::fromStdString(TmpRota.FGateway), gateway);
        QCOMPARE(QString::fromStdString(TmpRota.FInterface), interface);
        // Only this machine's own addresses go out through the loopback.
        QCOMPARE(TmpRota.FLocal, interface == QStringLiteral("lo"));
        // A row without an expected error demands an empty FErro. The others look only for a
        // fragment, so the message may say more than the row does.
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

        // Position in these lists is TTL minus one, so a silent hop needs its own empty entry to
        // keep the later hops in place.
        const QStringList TmpCaminho{TCadeiaRede::EnderecoRoteador, TCadeiaRede::EnderecoProvedor,
                                     TCadeiaRede::EnderecoDestino};
        const QStringList TmpProvedorCalado{TCadeiaRede::EnderecoRoteador, "", TCadeiaRede::EnderecoDestino};
        // A mute destination is expected to end the trace after three silent hops in a row, here
        // TTLs 3, 4 and 5. The single silent hop in TmpProvedorCalado must not stop it.
        const QStringList TmpDestinoMudo{TCadeiaRede::EnderecoRoteador, TCadeiaRede::EnderecoProvedor, "", "", ""};
        const QStringList TmpAteProvedor{TCadeiaRede::EnderecoRoteador, TCadeiaRede::EnderecoProvedor};
        // The same cases run over both kinds of socket and expect identical results, so the
        // fallback can't differ in what it reports.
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

        // Set before the chain is changed and holding calado by value. The echo setting is put
        // back even in rows that never touched it, which does no harm.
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
        // Replaces only the opener. The ping socket then fails with EACCES and the raw path is
        // taken by the normal fallback.
        if (raw)
            TmpRotas.FAbrirSocket = SemSocketDePing;
        // The counter is cumulative, so it is read just before and just after the trace. Only the
        // difference belongs to this row.
        const TCadeiaRede::TContadorIcmp TmpAntes = FCadeia.ContadorIcmp(TCadeiaRede::Destino);
        // The moment and the time 1234 are handed in by the test and must come back unchanged in
        // FMomento and FQuandoMs.
        const TRastro TmpRastro = NaMaquina<TRastro>(
            [&] { return Rastrear(TmpRotas, destino.toStdString(), TRastro::NoAlarme, 1234, TOpcoesRastreio{}); });
        const TCadeiaRede::TContadorIcmp TmpDepois = FCadeia.ContadorIcmp(TCadeiaRede::Destino);

        std::vector<std::string> TmpEsperados;
        for (const QString &TmpSalto : saltos)
            TmpEsperados.push_back(TmpSalto.toStdString());
        // The whole path is compared before the loop, so the number of hops is already right when
        // the loop checks them one by one.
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
            // But a router's "no route" errors have a limiter of their own in
            // the kernel (one a second, a burst of five, per sender, whose
            // bucket its time-exceeded answers empty): the unreachable hop
            // may answer only some of its probes.
            if (TmpSalto.FInalcancavel)
                QVERIFY2(TmpSalto.FRespostas >= 1 && TmpSalto.FRespostas <= 3,
                         qPrintable(QString::number(TmpSalto.FRespostas)));
            else
                QCOMPARE(TmpSalto.FRespostas, TmpSalto.FEndereco.empty() ? 0 : 3);
            // There is one time per answer received, not per probe sent, so a silent hop has an
            // empty list.
            QCOMPARE(int(TmpSalto.FTemposUs.size()), TmpSalto.FRespostas);
            // Only the last hop may be marked as the destination, and only when the trace arrived.
            // The next check holds the unreachable mark to the same position.
            QCOMPARE(TmpSalto.FDestino, alcancou && I + 1 == TmpRastro.FSaltos.size());
            QCOMPARE(TmpSalto.FInalcancavel, inalcancavel && I + 1 == TmpRastro.FSaltos.size());
        }
        // Hop by hop: the destination sees only the probes that reached it
        // (three per TTL from its distance on), none from probes sent past it.
        const long TmpRecebidos = TmpDepois.FInEchos - TmpAntes.FInEchos;
        // The two routers before the destination are taken off the hop count. A free path of 3
        // hops gives 3 times 1, or 3 requests; the mute destination with 5 hops gives 3 times 3,
        // or 9, because ignored requests are counted too.
        if (destino == TCadeiaRede::EnderecoDestino)
            QCOMPARE(TmpRecebidos, long(3 * (saltos.size() - 2)));
    }

    void semPermissao()
    {
        TRotasLinux TmpRotas;
        TmpRotas.FAbrirSocket = NenhumSocket;
        // A single probe first: it reports silence as its type, and FSemPermissao is what sets it
        // apart from a probe that went out and got no answer.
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

    // While a TTL-1 probe waits, the router (silent itself) sees our request
    // pass on its wire and answers it in XForma: a faithful "time exceeded"
    // (the control: it must count), or one that is not quite about our
    // request, or an echo reply that does not come from the destination.
    void respostaForjada_data()
    {
        // Both kinds of socket must judge the answers alike, and only the faithful row expects its
        // answer to count.
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("forma");
        QTest::addColumn<bool>("conta");
        for (const bool TmpRaw : {false, true}) {
            const char *TmpK = TmpRaw ? "raw" : "ping";
            QTest::addRow("%s: fiel", TmpK) << TmpRaw << int(Fiel) << true;
            QTest::addRow("%s: outro destino", TmpK) << TmpRaw << int(OutroDestino) << false;
            QTest::addRow("%s: outra sequência", TmpK) << TmpRaw << int(OutraSequencia) << false;
            QTest::addRow("%s: outro conteúdo", TmpK) << TmpRaw << int(OutroConteudo) << false;
            QTest::addRow("%s: soma errada", TmpK) << TmpRaw << int(SomaErrada) << false;
            QTest::addRow("%s: eco de quem não é o destino", TmpK) << TmpRaw << int(EcoDeOutro) << false;
        }
    }

    void respostaForjada()
    {
        QFETCH(bool, raw);
        QFETCH(int, forma);
        QFETCH(bool, conta);
        auto TmpConserto = qScopeGuard([this] { FCadeia.LimiteIcmp(TCadeiaRede::Roteador, 0); });
        // The router's kernel must stay quiet, or its own genuine "time exceeded" could answer the
        // probe and hide how the forged one was judged.
        QVERIFY(FCadeia.LimiteIcmp(TCadeiaRede::Roteador, 100000));

        // Declared after the guard and therefore destroyed before it: the worker has been joined
        // by the time the router's limit is put back.
        TForjador TmpForjador(FCadeia, TForma(forma));
        // A probe sent before the packet socket is bound would pass unseen and go unanswered.
        QVERIFY(TmpForjador.EsperarPronto());
        TRotasLinux TmpRotas;
        if (raw)
            TmpRotas.FAbrirSocket = SemSocketDePing;
        const TSondaSalto TmpSonda = NaMaquina<TSondaSalto>(
            [&] { return TmpRotas.Sondar(TCadeiaRede::EnderecoDestino, 1, 1000); });
        // Without these two checks the rows that expect silence would also pass when no answer had
        // been sent at all.
        QVERIFY2(TmpForjador.Respondeu(), "the router never saw the request");
        QVERIFY2(!TmpForjador.Falhou(), "the router could not send its answer");
        if (conta) {
            QCOMPARE(TmpSonda.FTipo, int(TSondaSalto::Expirou));
            QCOMPARE(QString::fromStdString(TmpSonda.FEndereco), QString(TCadeiaRede::EnderecoRoteador));
            QVERIFY(TmpSonda.FTempoUs >= 0);
        } else {
            // A refused answer must leave no trace in the result: no address, and -1 in place of a
            // time.
            QCOMPARE(TmpSonda.FTipo, int(TSondaSalto::Silencio));
            QCOMPARE(QString::fromStdString(TmpSonda.FEndereco), QString());
            QCOMPARE(TmpSonda.FTempoUs, -1);
        }
        QVERIFY(!TmpSonda.FSemPermissao);
    }

    // Many probes at once on both paths: each gets its own hop's answer.
    void sondasSimultaneas()
    {
        // One object of each kind is shared by several threads, so the calls to Sondar on the same
        // object overlap as well.
        TRotasLinux TmpPing, TmpRaw;
        TmpRaw.FAbrirSocket = SemSocketDePing;
        struct TPedido {
            TRotasLinux *FRotas;
            const char *FDestino;
            int FTtl;
            const char *FEsperado;
            int FTipo;
        };
        // Requests with equal TTLs, equal destinations and different socket kinds are mixed on
        // purpose, so many mixed-up answers would show as a wrong address or type. The row with
        // TTL 9 goes well beyond the distance and must still end at its destination.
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
        // Eight requests four times over make 32 probes. The vector has its full size from the
        // start, so each thread writes its own element with no lock and no reallocation.
        std::vector<TSondaSalto> TmpRespostas(TmpPedidos.size() * 4);
        NaMaquina<int>([&] {
            // Declared inside the call so that the threads are joined when it returns, before the
            // results are read and before this thread leaves maquina.
            std::vector<std::jthread> TmpTrabalhos;
            for (size_t I = 0; I < TmpRespostas.size(); ++I) {
                TmpTrabalhos.emplace_back([&, I] {
                    // The remainder repeats the list: probes 0, 8, 16 and 24 carry the same
                    // request at the same time.
                    const TPedido &P = TmpPedidos[I % TmpPedidos.size()];
                    TmpRespostas[I] = P.FRotas->Sondar(P.FDestino, P.FTtl, 2000);
                });
            }
            return 0;
        });
        // Compared here and not in the threads, because QCOMPARE reports a failure by returning
        // from the function that contains it.
        for (size_t I = 0; I < TmpRespostas.size(); ++I) {
            const TPedido &P = TmpPedidos[I % TmpPedidos.size()];
            QCOMPARE(QString::fromStdString(TmpRespostas[I].FEndereco), QString(P.FEsperado));
            QCOMPARE(TmpRespostas[I].FTipo, P.FTipo);
            QVERIFY(TmpRespostas[I].FTempoUs >= 0);
        }
    }

    // In a child with a network and a mount namespace of its own: a hosts
    // file of the row's, and a name server on the loopback that never
    // answers. The child stays on after the call until the lookup's own
    // worker has given up too, so a worker that touched the caller's memory
    // after the wait would be caught.
    void nomeReverso_data()
    {
        QTest::addColumn<QString>("hosts");
        QTest::addColumn<QString>("endereco");
        QTest::addColumn<int>("atrasoMs"); // the name server's, -1: it never answers
        QTest::addColumn<QString>("nome");
        // The name server is mute in this row, so the name can only have come from the hosts file.
        QTest::newRow("no arquivo hosts") << "10.91.1.1 roteador.casa\n" << "10.91.1.1" << -1 << "roteador.casa";
        QTest::newRow("servidor de nomes pronto") << "" << "10.91.1.1" << 0 << "servidor.casa";
        // The answer comes after 800 ms while the lookup is given 300, so the caller must return
        // an empty name and the late answer must do no damage.
        QTest::newRow("servidor de nomes atrasado") << "" << "10.91.1.1" << 800 << "";
        QTest::newRow("servidor de nomes mudo") << "" << "10.91.1.1" << -1 << "";
        // The server would answer at once here, so an empty result shows that the text was not
        // looked up as an address.
        QTest::newRow("não é endereço") << "" << "roteador" << 0 << "";
    }

    void nomeReverso()
    {
        QFETCH(QString, hosts);
        QFETCH(QString, endereco);
        QFETCH(int, atrasoMs);
        QFETCH(QString, nome);
        const std::string TmpHosts = "127.0.0.1 localhost\n" + hosts.toStdString();
        const std::string TmpEndereco = endereco.toStdString();
        std::string TmpErro;
        // The body returns a string, so its steps report trouble by throwing and leave the Qt
        // checks to the parent.
        const std::optional<std::string> TmpNome = RunInFreshNetNs(
            {},
            [&]() -> std::string {
                // A new mount namespace starts as a copy whose mounts may still propagate. Making
                // them all private first keeps the binds over /etc from showing up on the host.
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                    throw std::runtime_error("mount namespace refused");
                // The process number keeps two runs at the same time from sharing a folder.
                const std::string TmpPasta = "/tmp/vlm-nomes-" + std::to_string(getpid());
                mkdir(TmpPasta.c_str(), 0700);
                // Writes a temporary file and binds it over the target, so the real file is hidden
                // inside this namespace and never written.
                auto Gravar = [&](const char *XNome, const std::string &XTexto, const char *XAlvo) {
                    const std::string TmpArquivo = TmpPasta + "/" + XNome;
                    FILE *TmpF = std::fopen(TmpArquivo.c_str(), "w");
                    if (!TmpF)
                        throw std::runtime_error("cannot write " + TmpArquivo);
                    std::fputs(XTexto.c_str(), TmpF);
                    std::fclose(TmpF);
                    const bool TmpMontou = mount(TmpArquivo.c_str(), XAlvo, nullptr, MS_BIND, nullptr) == 0;
                    // The mount keeps the file's contents alive after its name is gone. Unlinking
                    // before the result is checked also cleans up when the mount failed.
                    unlink(TmpArquivo.c_str());
                    if (!TmpMontou)
                        throw std::runtime_error(std::string("cannot bind ") + XAlvo);
                };
                Gravar("hosts", TmpHosts, "/etc/hosts");
                // One attempt of two seconds bounds how long the resolver can wait, and the three
                // second sleep below relies on it.
                Gravar("resolv.conf", "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n", "/etc/resolv.conf");
                // Works only because both files have already been unlinked, as rmdir refuses a
                // folder that isn't empty.
                rmdir(TmpPasta.c_str());
                // The socket is bound even in the mute rows. A query then sits unread, whereas a
                // closed port would be refused at once and the lookup would never have to wait.
                const int TmpServidor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in TmpPorta{};
                TmpPorta.sin_family = AF_INET;
                TmpPorta.sin_port = htons(53);
                TmpPorta.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (TmpServidor < 0 || bind(TmpServidor, reinterpret_cast<sockaddr *>(&TmpPorta), sizeof TmpPorta) != 0)
                    throw std::runtime_error("name server");
                // Counted before the server thread and the lookup start, so the same number is
                // expected again once both have ended.
                const int TmpTarefas = Tarefas();
                std::jthread TmpResponde;
                if (atrasoMs >= 0)
                    TmpResponde = std::jthread([TmpServidor, atrasoMs] { ResponderPtr(TmpServidor, atrasoMs); });
                TRotasLinux TmpRotas;
                // The brackets make an empty name visible as "[]" and keep it apart from the note
                // that may be appended below.
                std::string TmpResultado = "[" + TmpRotas.NomeReverso(TmpEndereco, 300) + "]";
                // Past the resolver's own timeout: the worker is done by now,
                // whatever became of its caller.
                std::this_thread::sleep_for(std::chrono::milliseconds(3000));
                // Wakes a server thread still blocked in its receive, which happens when no query
                // ever came.
                shutdown(TmpServidor, SHUT_RDWR);
                // Assigning an empty jthread joins the old one. It has to happen before the socket
                // is closed, since the thread uses that descriptor.
                TmpResponde = {};
                close(TmpServidor);
                // A surplus thread means that the lookup left its worker behind. The note then
                // makes the comparison in the parent fail with a readable text.
                if (Tarefas() != TmpTarefas)
                    TmpResultado += " with the lookup's worker still running";
                return TmpResultado;
            },
            &TmpErro);
        // An absent value means that the child itself failed, which is different from a lookup
        // that properly found no name.
        QVERIFY2(TmpNome.has_value(), TmpErro.c_str());
        QCOMPARE(QString::fromStdString(*TmpNome), u'[' + nome + u']');
    }

    void textoRastro_data()
    {
        QTest::addColumn<QString>("endereco");
        QTest::addColumn<int>("enviados");
        QTest::addColumn<QList<int>>("temposUs");
        QTest::addColumn<QStringList>("colunas"); // what follows the hop number

        // Times are given in microseconds and shown in milliseconds. The deviation divides by the
        // number of answers: the root of 2/3 is 0.816, shown as 0.8, where dividing by one less
        // would give 1.0.
        QTest::newRow("três respostas") << "10.91.1.1" << 3 << QList<int>{1000, 2000, 3000}
                                        << QStringList{"10.91.1.1", "0.0%", "3", "3.0", "2.0", "1.0", "3.0", "0.8"};
        // Loss counts probes sent while the averages count answers only: 1 of 3 lost is 33.3%, and
        // 260 and 1740 average 1000 with a deviation of 740, shown as 0.7.
        QTest::newRow("uma perdida") << "10.91.2.2" << 3 << QList<int>{260, 1740}
                                     << QStringList{"10.91.2.2", "33.3%", "3", "1.7", "1.0", "0.3", "1.7", "0.7"};
        QTest::newRow("uma resposta") << "10.91.3.2" << 3 << QList<int>{12345}
                                      << QStringList{"10.91.3.2", "66.7%", "3", "12.3", "12.3", "12.3", "12.3", "0.0"};
        // With no answers there is nothing to average, so the time columns hold dashes instead of
        // zeros that could be read as measurements.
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
        // A long address in the first hop widens the host column, so the row under test shows that
        // shorter names are padded to the same width.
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
        // Splitting on spaces and dropping empty parts ignores the padding, so the values are
        // compared here and the alignment separately below.
        QStringList TmpCampos = TmpLinhas[2].split(u' ', Qt::SkipEmptyParts);
        // takeFirst removes the hop number, which leaves the fields matching colunas and puts the
        // loss at index 1 for the alignment check.
        QCOMPARE(TmpCampos.takeFirst(), QStringLiteral("2."));
        QCOMPARE(TmpCampos, colunas);
        // Columns line up: each line as long as the header, the numbers right-aligned under theirs.
        QCOMPARE(TmpLinhas[1].size(), TmpLinhas[0].size());
        QCOMPARE(TmpLinhas[2].size(), TmpLinhas[0].size());
        // The search runs from the right because a value can occur more than once, as the dash
        // does in the silent row. Its end must coincide with the end of the header.
        QCOMPARE(TmpLinhas[2].lastIndexOf(colunas.last()) + colunas.last().size(), TmpLinhas[0].size());
        // Compares right edges: where the loss value ends on the hop line and where its title ends
        // on the header, 5 being the length of "Loss%".
        QCOMPARE(TmpLinhas[2].indexOf(TmpCampos[1] + u' ') + TmpCampos[1].size(),
                 TmpLinhas[0].indexOf(QStringLiteral("Loss%")) + 5);
    }
};

// Runs the tests without a graphical application, so no display is needed. The moc file is
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TstRotas)
#include "tst_rotas.moc"

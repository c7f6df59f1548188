// The machine's resolver: names from a hosts file of the test's own, bound
// over /etc/hosts in a mount namespace of a child that also has a network
// namespace of its own, where the only name server is 127.0.0.1 (a socket
// that never answers, or none at all). Nothing leaves the child's namespace.
#include "NetNs.h"
#include "core/resolucao/Nomes.h"
#include "platform/Resolvedor.h"

#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {
// Set only after the fork in saidaComResolucaoPresa, so it changes in the grandchild's copy of the
// memory; the test process and its children keep it false.
bool GSemChecagemDeVazamento = false;
}

// A fork of a fork still counts the test's vanished threads (Qt Test's
// watchdog) and takes what only they held for leaks: the grandchild that
// checks its exit asks for no leak check.
extern "C" int __lsan_is_turned_off()
{
    // LeakSanitizer looks this function up by its C name and asks it at exit; a non-zero answer
    // skips the check. That is why no code here calls it.
    return GSemChecagemDeVazamento ? 1 : 0;
}

namespace {

// Written in place: the bind mount holds the file, not its name.
bool Escrever(const std::string &XCaminho, const std::string &XTexto)
{
    // Truncating keeps the same inode, so a file already bound over /etc/hosts shows the new text
    // at once. A file written elsewhere and renamed into place would leave the mount on the old
    // one.
    std::ofstream TmpArquivo(XCaminho, std::ios::trunc);
    TmpArquivo << XTexto;
    // Flushed while the stream can still report: the destructor would close it and swallow a write
    // error. A failed open also ends here as false.
    return bool(TmpArquivo.flush());
}

// Binds one file over another; the target must already exist, or mount fails. Returns an empty
// string on success, else the text that ends up in the test's output.
std::string Ligar(const std::string &XOrigem, const char *XDestino)
{
    if (mount(XOrigem.c_str(), XDestino, nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind ") + XDestino + ": " + std::strerror(errno);
    return {};
}

// In the child: a mount namespace whose /etc/hosts, resolv.conf and
// nsswitch.conf are the test's. Empty when done, else why not.
std::string Preparar(const QString &XPasta, const std::string &XHosts, const std::string &XResolv)
{
    // This comes first: without a mount namespace of its own, the binds below would be made in the
    // one shared with the parent.
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Nothing bound here may reach the parent's mounts.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("make-rprivate: ") + std::strerror(errno);
    const std::string TmpPasta = XPasta.toStdString();
    // The sources must exist before they can be bound. The order "files dns" makes the C library
    // ask the hosts file first and the name server only for names it lacks, which is what lets
    // so4.lan resolve while the server hangs.
    if (!Escrever(TmpPasta + "/hosts", XHosts) || !Escrever(TmpPasta + "/resolv.conf", XResolv)
        || !Escrever(TmpPasta + "/nsswitch.conf", "hosts: files dns\n"))
        return "could not write the name files";
    // Stops at the first bind that fails. Those already made need no undoing, since they vanish
    // with the child's namespace.
    for (const auto &[TmpArquivo, TmpDestino] : {std::pair{"/hosts", "/etc/hosts"},
                                                 std::pair{"/resolv.conf", "/etc/resolv.conf"},
                                                 std::pair{"/nsswitch.conf", "/etc/nsswitch.conf"}})
        if (std::string TmpErro = Ligar(TmpPasta + TmpArquivo, TmpDestino); !TmpErro.empty())
            return TmpErro;
    return {};
}

// Nothing listens: every query is refused at once.
const std::string ServidorAusente = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
// Someone listens and never answers; the C library would wait far longer
// than any deadline of ours.
const std::string ServidorMudo = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";

// A UDP socket on 127.0.0.1:53 that is never read. Closed with the child.
int AbrirServidorMudo()
{
    // An unbound port would refuse the query at once; a bound one that nobody reads just queues
    // it, so the lookup has to wait. On failure errno still belongs to the call that failed, and
    // the callers report it.
    const int TmpSocket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in TmpEndereco{};
    TmpEndereco.sin_family = AF_INET;
    TmpEndereco.sin_port = htons(53);
    TmpEndereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (TmpSocket < 0 || bind(TmpSocket, reinterpret_cast<sockaddr *>(&TmpEndereco), sizeof TmpEndereco) != 0)
        return -1;
    return TmpSocket;
}

std::string Texto(const TResolucao &XResolucao, bool XOrdenar = true)
{
    std::vector<std::string> TmpEnderecos = XResolucao.FEnderecos;
    if (XOrdenar)
        std::sort(TmpEnderecos.begin(), TmpEnderecos.end());
    std::string TmpTexto = std::string("ok=") + (XResolucao.FOk ? "1" : "0") + " prazo="
                           + (XResolucao.FPrazoEsgotado ? "1" : "0") + " [";
    for (size_t TmpI = 0; TmpI < TmpEnderecos.size(); ++TmpI)
        TmpTexto += (TmpI ? "," : "") + TmpEnderecos[TmpI];
    return TmpTexto + "]";
}

// The steady clock doesn't jump when the system time is set, so a measured wait can't come out
// negative or too long.
long long MsDesde(std::chrono::steady_clock::time_point XInicio)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - XInicio).count();
}

const char *const HostsTeste = "127.0.0.1 localhost\n"
                               "10.1.2.3 so4.lan\n"
                               "fd00::5 so6.lan\n"
                               "10.1.2.4 ambos.lan\n"
                               "fd00::6 ambos.lan\n"
                               "10.1.2.7 varios.lan\n"
                               "10.1.2.8 varios.lan\n"
                               "10.1.2.7 varios.lan\n";

} // namespace

// Each test does its work in a child made by RunInFreshNetNs and sends the outcome back as text;
// the comparisons with the expected text are made in the parent.
class TstResolvedor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void doArquivoHosts_data();
    void doArquivoHosts();
    void hostsMudaEntreResolucoes();
    void servidorMudo();
    void saidaComResolucaoPresa();

private:
    // Holds the files that are bound over those in /etc. It is shared by the tests, but Preparar
    // rewrites all three files each time, so nothing carries over from one test to the next.
    QTemporaryDir FPasta;
};

// A skip or a failure here keeps Qt Test from running the other test functions, so none of them
// has to check for namespaces or the folder again.
void TstResolvedor::initTestCase()
{
    std::string TmpPorque;
    if (!NetNsAvailable(&TmpPorque))
        QSKIP(("no network namespaces here: " + TmpPorque).c_str());
    QVERIFY(FPasta.isValid());
}

// "esperado" is the whole resolution as Texto writes it; "escolhido" is the one address
// EscolherEndereco then takes from it.
void TstResolvedor::doArquivoHosts_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<int>("familia");
    QTest::addColumn<QString>("esperado");
    QTest::addColumn<QString>("escolhido");

    QTest::newRow("IPv4 auto") << "so4.lan" << 0 << "ok=1 prazo=0 [10.1.2.3]" << "10.1.2.3";
    QTest::newRow("IPv4 com 4") << "so4.lan" << 4 << "ok=1 prazo=0 [10.1.2.3]" << "10.1.2.3";
    // The name exists, but only in the other family: that is a failure and not a timeout, hence
    // prazo=0.
    QTest::newRow("IPv4 com 6") << "so4.lan" << 6 << "ok=0 prazo=0 []" << "";
    QTest::newRow("IPv6 auto") << "so6.lan" << 0 << "ok=1 prazo=0 [fd00::5]" << "fd00::5";
    QTest::newRow("IPv6 com 4") << "so6.lan" << 4 << "ok=0 prazo=0 []" << "";
    QTest::newRow("IPv6 com 6") << "so6.lan" << 6 << "ok=1 prazo=0 [fd00::5]" << "fd00::5";
    // With family 0 both addresses come back, and the IPv4 one is chosen.
    QTest::newRow("ambos auto") << "ambos.lan" << 0 << "ok=1 prazo=0 [10.1.2.4,fd00::6]" << "10.1.2.4";
    QTest::newRow("ambos com 4") << "ambos.lan" << 4 << "ok=1 prazo=0 [10.1.2.4]" << "10.1.2.4";
    QTest::newRow("ambos com 6") << "ambos.lan" << 6 << "ok=1 prazo=0 [fd00::6]" << "fd00::6";
    QTest::newRow("varios, cada um uma vez") << "varios.lan" << 0 << "ok=1 prazo=0 [10.1.2.7,10.1.2.8]"
                                             << "10.1.2.7";
    QTest::newRow("maiusculas") << "AMBOS.LAN" << 4 << "ok=1 prazo=0 [10.1.2.4]" << "10.1.2.4";
    // Not in the hosts file, so the name server is asked. The refusal is immediate, and the lookup
    // fails long before its 5000 ms are over.
    QTest::newRow("ausente, servidor recusa") << "nenhum.lan" << 0 << "ok=0 prazo=0 []" << "";
    QTest::newRow("literal") << "10.9.8.7" << 0 << "ok=1 prazo=0 [10.9.8.7]" << "10.9.8.7";
}

void TstResolvedor::doArquivoHosts()
{
    QFETCH(QString, nome);
    QFETCH(int, familia);
    QFETCH(QString, esperado);
    QFETCH(QString, escolhido);
    std::string TmpErro;
    const auto TmpSaida = RunInFreshNetNs({}, [&]() -> std::string {
        if (std::string TmpPorque = Preparar(FPasta.path(), HostsTeste, ServidorAusente); !TmpPorque.empty())
            return "setup: " + TmpPorque;
        const TResolucao TmpR = ResolvedorLinux().Resolver(nome.toStdString(), familia, 5000);
        // Every failure has to explain itself. This text matches no row, so a missing reason fails
        // the test and shows up in its output.
        if (!TmpR.FOk && TmpR.FErro.empty())
            return "failure without a reason";
        return Texto(TmpR) + " -> " + EscolherEndereco(TmpR.FEnderecos, "", familia);
    }, &TmpErro);
    // Must come before the dereference below: without a result from the child there is no text to
    // compare.
    QVERIFY2(TmpSaida, TmpErro.c_str());
    QCOMPARE(QString::fromStdString(*TmpSaida), esperado + " -> " + escolhido);
}

void TstResolvedor::hostsMudaEntreResolucoes()
{
    std::string TmpErro;
    const auto TmpSaida = RunInFreshNetNs({}, [&]() -> std::string {
        if (std::string TmpPorque =
                Preparar(FPasta.path(), "10.0.0.1 roteador.lan\n10.0.0.2 roteador.lan\n", ServidorAusente);
            !TmpPorque.empty())
            return "setup: " + TmpPorque;
        const std::string TmpHosts = FPasta.path().toStdString() + "/hosts";
        std::string TmpTexto;
        std::string TmpAtual;
        const auto Rodada = [&] {
            const TResolucao TmpR = ResolvedorLinux().Resolver("roteador.lan", 0, 5000);
            TmpAtual = EscolherEndereco(TmpR.FEnderecos, TmpAtual, 0);
            TmpTexto += Texto(TmpR) + " " + TmpAtual + "\n";
        };
        Rodada();
        Escrever(TmpHosts, "10.0.0.3 roteador.lan\n10.0.0.1 roteador.lan\n");
        Rodada();
        Escrever(TmpHosts, "10.0.0.3 roteador.lan\n");
        Rodada();
        return TmpTexto;
    }, &TmpErro);
    QVERIFY2(TmpSaida, TmpErro.c_str());
    QCOMPARE(QString::fromStdString(*TmpSaida), QStringLiteral("ok=1 prazo=0 [10.0.0.1,10.0.0.2] 10.0.0.1\n"
                                                               "ok=1 prazo=0 [10.0.0.1,10.0.0.3] 10.0.0.1\n"
                                                               "ok=1 prazo=0 [10.0.0.3] 10.0.0.3\n"));
}

void TstResolvedor::servidorMudo()
{
    // The expected message says "em 1 s", so the two have to change together.
    constexpr int PrazoMs = 1000;
    std::string TmpErro;
    const auto TmpSaida = RunInFreshNetNs({}, [&]() -> std::string {
        if (std::string TmpPorque = Preparar(FPasta.path(), HostsTeste, ServidorMudo); !TmpPorque.empty())
            return "setup: " + TmpPorque;
        if (AbrirServidorMudo() < 0)
            return std::string("udp 127.0.0.1:53: ") + std::strerror(errno);
        std::string TmpTexto;
        // A generous bound: the deadline and two seconds, never the resolver's own 30 s.
        const auto Medir = [&](const char *XNome, int XFamilia, int XPrazoMs) {
            const auto TmpInicio = std::chrono::steady_clock::now();
            const TResolucao TmpR = ResolvedorLinux().Resolver(XNome, XFamilia, XPrazoMs);
            const bool TmpAtempo = MsDesde(TmpInicio) < XPrazoMs + 2000;
            TmpTexto += Texto(TmpR) + (TmpAtempo ? " a tempo" : " atrasado") + " " + TmpR.FErro + "\n";
        };
        Medir("ausente.lan", 0, PrazoMs);
        // The hosts file still answers while a lookup hangs.
        Medir("so4.lan", 4, PrazoMs);
        // Fill the bound of lookups left hanging; the next fails at once.
        while (TResolvedorLinux::Pendentes() < TResolvedorLinux::MaxPendentes)
            ResolvedorLinux().Resolver("ausente.lan", 0, 50);
        // Expected to fail with the message about earlier queries instead of the one about its own
        // deadline; the count added next must still equal the maximum, so this call left no
        // further lookup behind.
        Medir("outro.lan", 0, PrazoMs);
        TmpTexto += "pendentes " + std::to_string(TResolvedorLinux::Pendentes()) + "\n";
        return TmpTexto;
    }, &TmpErro);
    QVERIFY2(TmpSaida, TmpErro.c_str());
    // The second line ends in a space because the error text after it is empty.
    QCOMPARE(QString::fromStdString(*TmpSaida),
             QStringLiteral("ok=0 prazo=1 [] a tempo sem resposta do servidor de nomes em 1 s\n"
                            "ok=1 prazo=0 [10.1.2.3] a tempo \n"
                            "ok=0 prazo=1 [] a tempo o servidor de nomes não responde às consultas anteriores\n"
                            "pendentes %1\n")
                 .arg(TResolvedorLinux::MaxPendentes));
}

// A process that ends with a lookup still hanging ends all the same, its
// static destructors and exit handlers run.
void TstResolvedor::saidaComResolucaoPresa()
{
    std::string TmpErro;
    const auto TmpSaida = RunInFreshNetNs({}, [&]() -> std::string {
        if (std::string TmpPorque = Preparar(FPasta.path(), HostsTeste, ServidorMudo); !TmpPorque.empty())
            return "setup: " + TmpPorque;
        const int TmpMudo = AbrirServidorMudo();
        if (TmpMudo < 0)
            return std::string("udp 127.0.0.1:53: ") + std::strerror(errno);
        // The exit itself is under test, so it takes a process of its own while the child stays
        // alive to time it.
        const pid_t TmpNeto = fork();
        if (TmpNeto < 0)
            return std::string("fork: ") + std::strerror(errno);
        if (TmpNeto == 0) {
            GSemChecagemDeVazamento = true;
            const TResolucao TmpR = ResolvedorLinux().Resolver("ausente.lan", 0, 300);
            // Leaving through exit also keeps the grandchild from returning out of the lambda as a
            // second child. Status 3 means the lookup wasn't left hanging, so a clean exit would
            // prove nothing.
            std::exit(TmpR.FPrazoEsgotado && TResolvedorLinux::Pendentes() == 1 ? 0 : 3);
        }
        const auto TmpInicio = std::chrono::steady_clock::now();
        int TmpEstado = 0;
        while (waitpid(TmpNeto, &TmpEstado, WNOHANG) == 0) {
            // 20 s is less than the 30 s the C library gives its first attempt, so an exit that
            // waits for the lookup is caught here.
            if (MsDesde(TmpInicio) > 20000) {
                kill(TmpNeto, SIGKILL);
                // Blocks until the killed process is reaped, so no zombie is left behind.
                waitpid(TmpNeto, &TmpEstado, 0);
                return "exit hung";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(TmpEstado) ? "saiu " + std::to_string(WEXITSTATUS(TmpEstado)) : "morreu";
    }, &TmpErro);
    QVERIFY2(TmpSaida, TmpErro.c_str());
    QCOMPARE(QString::fromStdString(*TmpSaida), QStringLiteral("saiu 0"));
}

QTEST_GUILESS_MAIN(TstResolvedor)
#include "tst_resolvedor.moc"

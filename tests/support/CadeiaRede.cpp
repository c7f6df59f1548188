/*
 * Builds a small routed network out of Linux network namespaces by running the `ip` and `sysctl`
 * programs, then lets tests run commands in it, break it and read its counters. Child processes go
 * through Rodar, which starts them directly and gives back exit status and output. Criar has to
 * come first: it picks the prefix from which Ns forms the namespace names, and records each
 * namespace it adds so that Destruir can delete it. Within Criar the order is fixed: namespaces,
 * then the veth links between them, then the routes over those links.
 */
#include "CadeiaRede.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char **environ;

namespace {

// Indexed by THost, so the order must follow the enum. The names also serve as interface names,
// which Linux limits to 15 characters; the longest here has 10.
const char *const GNomes[TCadeiaRede::QuantosHosts] = {"maquina", "roteador", "provedor", "destino", "referencia"};

// The veth pairs: each end named after the host at its other side.
struct TLigacao {
    TCadeiaRede::THost FA, FB;
    const char *FEnderecoA, *FEnderecoB;
};
const TLigacao GLigacoes[] = {
    {TCadeiaRede::Maquina, TCadeiaRede::Roteador, "10.91.1.2/24", "10.91.1.1/24"},
    {TCadeiaRede::Roteador, TCadeiaRede::Provedor, "10.91.2.1/24", "10.91.2.2/24"},
    {TCadeiaRede::Provedor, TCadeiaRede::Destino, "10.91.3.1/24", "10.91.3.2/24"},
    {TCadeiaRede::Provedor, TCadeiaRede::Referencia, "10.91.4.1/24", "10.91.4.2/24"},
};

// Two chains in one process (or one after the other) never share a name.
std::atomic<int> GCadeias{0};

// Runs XArgv (looked up in PATH) with XAmbiente added to ours; stdout and
// stderr go to XSaida when given, else away. Exit status, or -1.
int Rodar(const std::vector<std::string> &XArgv, const std::vector<std::string> &XAmbiente, std::string *XSaida)
{
    if (XArgv.empty())
        return -1;
    std::vector<char *> TmpArgv;
    for (const std::string &TmpArg : XArgv)
        TmpArgv.push_back(const_cast<char *>(TmpArg.c_str()));
    TmpArgv.push_back(nullptr);
    std::vector<char *> TmpEnv;
    for (char **TmpVar = environ; *TmpVar; ++TmpVar)
        TmpEnv.push_back(*TmpVar);
    for (const std::string &TmpVar : XAmbiente)
        TmpEnv.push_back(const_cast<char *>(TmpVar.c_str()));
    TmpEnv.push_back(nullptr);

    int TmpPipe[2];
    // Close-on-exec keeps the pipe's original descriptors out of the program; the dup2 copies on
    // stdout and stderr do not inherit that flag and stay open.
    if (pipe2(TmpPipe, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t TmpAcoes;
    posix_spawn_file_actions_init(&TmpAcoes);
    if (XSaida) {
        posix_spawn_file_actions_adddup2(&TmpAcoes, TmpPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&TmpAcoes, TmpPipe[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&TmpAcoes, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&TmpAcoes, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&TmpAcoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t TmpPid = -1;
    const int TmpErro = posix_spawnp(&TmpPid, TmpArgv[0], &TmpAcoes, nullptr, TmpArgv.data(), TmpEnv.data());
    posix_spawn_file_actions_destroy(&TmpAcoes);
    // Our writing end has to go before the read loop, which would otherwise never see the end of
    // file.
    close(TmpPipe[1]);
    if (TmpErro != 0) {
        close(TmpPipe[0]);
        if (XSaida)
            *XSaida = XArgv[0] + ": " + std::strerror(TmpErro);
        return -1;
    }
    std::string TmpTexto;
    char TmpBloco[4096];
    // Draining the pipe before waitpid keeps a child with much output from blocking on a full
    // pipe. The loop ends once no process holds the writing end, so a background process that
    // keeps stdout open holds this call too. Without XSaida the end of file comes as soon as the
    // program is executed.
    for (;;) {
        const ssize_t TmpLidos = read(TmpPipe[0], TmpBloco, sizeof TmpBloco);
        if (TmpLidos < 0 && errno == EINTR)
            continue;
        if (TmpLidos <= 0)
            break;
        TmpTexto.append(TmpBloco, size_t(TmpLidos));
    }
    close(TmpPipe[0]);
    int TmpStatus = 0;
    while (waitpid(TmpPid, &TmpStatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (XSaida)
        *XSaida = std::move(TmpTexto);
    // A child killed by a signal has no exit status and also gives -1.
    return WIFEXITED(TmpStatus) ? WEXITSTATUS(TmpStatus) : -1;
}

// Joins with single spaces and without quoting, for error messages only: {"ip", "link"} gives "ip
// link".
std::string Juntar(const std::vector<std::string> &XArgv)
{
    std::string TmpLinha;
    for (const std::string &TmpArg : XArgv)
        TmpLinha += (TmpLinha.empty() ? "" : " ") + TmpArg;
    return TmpLinha;
}

} // namespace

TCadeiaRede::~TCadeiaRede()
{
    Destruir();
}

const char *TCadeiaRede::Nome(THost XHost)
{
    return GNomes[XHost];
}

std::string TCadeiaRede::Ns(THost XHost) const
{
    return FPrefixo + GNomes[XHost];
}

bool TCadeiaRede::Correr(const std::vector<std::string> &XArgv, std::string *XErro)
{
    std::string TmpSaida;
    const int TmpStatus = Rodar(XArgv, {}, &TmpSaida);
    if (TmpStatus == 0)
        return true;
    if (XErro)
        *XErro = Juntar(XArgv) + " -> " + std::to_string(TmpStatus) + ": " + TmpSaida;
    return false;
}

bool TCadeiaRede::Sysctl(THost XHost, const std::string &XNome, const std::string &XValor)
{
    return RodarNa(XHost, {"sysctl", "-qw", XNome + "=" + XValor}) == 0;
}

void TCadeiaRede::LimparSobras() const
{
    // "vlm<pid>-...": a run that died before its destructor left these.
    DIR *TmpDir = opendir("/run/netns");
    if (!TmpDir)
        return;
    std::vector<std::string> TmpSobras;
    while (const dirent *TmpEntrada = readdir(TmpDir)) {
        const char *TmpNome = TmpEntrada->d_name;
        if (std::strncmp(TmpNome, "vlm", 3) != 0)
            continue;
        // For "vlm4242-0-maquina" strtol stops at the dash after 4242. The test for a positive
        // number also rejects "vlm-5-x", since kill with zero or a negative number addresses
        // process groups.
        char *TmpFim = nullptr;
        const long TmpPid = std::strtol(TmpNome + 3, &TmpFim, 10);
        if (TmpFim == TmpNome + 3 || *TmpFim != '-' || TmpPid <= 0)
            continue;
        // Signal 0 only asks whether the process exists. ESRCH alone counts as dead; EPERM means
        // that it runs under another user.
        if (kill(pid_t(TmpPid), 0) != 0 && errno == ESRCH)
            TmpSobras.push_back(TmpNome);
    }
    closedir(TmpDir);
    for (const std::string &TmpNs : TmpSobras)
        Rodar({"ip", "netns", "delete", TmpNs}, {}, nullptr);
}

bool TCadeiaRede::Criar(std::string *XErro)
{
    Destruir();
    LimparSobras();
    FPrefixo = "vlm" + std::to_string(getpid()) + "-" + std::to_string(GCadeias.fetch_add(1)) + "-";

    std::string TmpErro;
    auto Falhar = [&] {
        if (XErro)
            *XErro = TmpErro;
        Destruir();
        return false;
    };

    for (int TmpHost = 0; TmpHost < QuantosHosts; ++TmpHost) {
        const std::string TmpNs = Ns(THost(TmpHost));
        if (!Correr({"ip", "netns", "add", TmpNs}, &TmpErro))
            return Falhar();
        // Recorded as soon as it exists, so that a failure in a later step makes Falhar delete it
        // as well.
        FCriados.push_back(TmpNs);
        if (!Correr({"ip", "-n", TmpNs, "link", "set", "lo", "up"}, &TmpErro))
            return Falhar();
        // ip_forward first: writing it resets the per-interface forwarding.
        if (!Correr({"ip", "netns", "exec", TmpNs, "sysctl", "-qw", "net.ipv4.ip_forward=1",
                     "net.ipv4.ping_group_range=0 2147483647", "net.ipv4.icmp_echo_ignore_all=0",
                     "net.ipv4.icmp_ratelimit=0"},
                    &TmpErro))
            return Falhar();
    }
    // Needs both namespaces in place, since one `link add` creates the two ends in different
    // namespaces. For the first entry the end inside maquina is called "roteador" and the end
    // inside roteador is called "maquina".
    for (const TLigacao &TmpLig : GLigacoes) {
        const std::string TmpNsA = Ns(TmpLig.FA), TmpNsB = Ns(TmpLig.FB);
        const std::string TmpIfA = Nome(TmpLig.FB), TmpIfB = Nome(TmpLig.FA);
        if (!Correr({"ip", "-n", TmpNsA, "link", "add", TmpIfA, "type", "veth", "peer", "name", TmpIfB, "netns", TmpNsB},
                    &TmpErro)
            || !Correr({"ip", "-n", TmpNsA, "addr", "add", TmpLig.FEnderecoA, "dev", TmpIfA}, &TmpErro)
            || !Correr({"ip", "-n", TmpNsB, "addr", "add", TmpLig.FEnderecoB, "dev", TmpIfB}, &TmpErro)
            || !Correr({"ip", "-n", TmpNsA, "link", "set", TmpIfA, "up"}, &TmpErro)
            || !Correr({"ip", "-n", TmpNsB, "link", "set", TmpIfB, "up"}, &TmpErro))
            return Falhar();
    }
    const struct {
        THost FHost;
        const char *FRede, *FVia;
    } TmpRotas[] = {
        {Maquina, "default", EnderecoRoteador},
        {Roteador, "default", EnderecoProvedor},
        {Provedor, "10.91.1.0/24", EnderecoRoteadorProvedor},
        {Destino, "default", EnderecoProvedorDestino},
        {Referencia, "default", EnderecoProvedorReferencia},
    };
    for (const auto &TmpRota : TmpRotas) {
        if (!Correr({"ip", "-n", Ns(TmpRota.FHost), "route", "add", TmpRota.FRede, "via", TmpRota.FVia}, &TmpErro))
            return Falhar();
    }
    return true;
}

void TCadeiaRede::Destruir()
{
    // Deleting a namespace takes its veth ends, and with them their peers.
    for (const std::string &TmpNs : FCriados)
        Rodar({"ip", "netns", "delete", TmpNs}, {}, nullptr);
    FCriados.clear();
}

std::vector<std::string> TCadeiaRede::PrefixoExec(THost XHost) const
{
    return {"ip", "netns", "exec", Ns(XHost)};
}

int TCadeiaRede::RodarNa(THost XHost, const std::vector<std::string> &XArgv, const std::vector<std::string> &XAmbiente,
                         std::string *XSaida) const
{
    std::vector<std::string> TmpArgv = PrefixoExec(XHost);
    TmpArgv.insert(TmpArgv.end(), XArgv.begin(), XArgv.end());
    return Rodar(TmpArgv, XAmbiente, XSaida);
}

int TCadeiaRede::Executar(THost XHost, const std::string &XComando, std::string *XSaida) const
{
    return RodarNa(XHost, {"sh", "-c", XComando}, {}, XSaida);
}

TCadeiaRede::TDentro::TDentro(const TCadeiaRede &XCadeia, THost XHost)
{
    // The handle on the current namespace is taken first, because after setns this path would lead
    // to the new one. setns moves only the calling thread, so the object must also be destroyed on
    // the thread that made it.
    FAntes = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int TmpAlvo = open(("/run/netns/" + XCadeia.Ns(XHost)).c_str(), O_RDONLY | O_CLOEXEC);
    // FFalhou starts as true and is cleared only by a successful setns, so a failed open counts as
    // a failure too.
    if (FAntes >= 0 && TmpAlvo >= 0)
        FFalhou = setns(TmpAlvo, CLONE_NEWNET) != 0;
    if (TmpAlvo >= 0)
        close(TmpAlvo);
}

TCadeiaRede::TDentro::~TDentro()
{
    if (!FFalhou)
        setns(FAntes, CLONE_NEWNET);
    if (FAntes >= 0)
        close(FAntes);
}

// The interface in XHostA is named after XHostB, so the two must be neighbours; for other pairs ip
// finds no such device and this returns false.
bool TCadeiaRede::LigacaoAtiva(THost XHostA, THost XHostB, bool XAtiva)
{
    return Correr({"ip", "-n", Ns(XHostA), "link", "set", Nome(XHostB), XAtiva ? "up" : "down"}, nullptr);
}

bool TCadeiaRede::IgnorarEco(THost XHost, bool XIgnorar)
{
    return Sysctl(XHost, "net.ipv4.icmp_echo_ignore_all", XIgnorar ? "1" : "0");
}

bool TCadeiaRede::RemoverRotaPadrao()
{
    return Correr({"ip", "-n", Ns(Maquina), "route", "del", "default"}, nullptr);
}

// `replace` works whether or not a default route exists, while the `del` in RemoverRotaPadrao
// fails when there is none.
bool TCadeiaRede::RestaurarRotaPadrao()
{
    return Correr({"ip", "-n", Ns(Maquina), "route", "replace", "default", "via", EnderecoRoteador}, nullptr);
}

bool TCadeiaRede::LimiteIcmp(THost XHost, int XMs)
{
    return Sysctl(XHost, "net.ipv4.icmp_ratelimit", std::to_string(XMs));
}

TCadeiaRede::TContadorIcmp TCadeiaRede::ContadorIcmp(THost XHost) const
{
    TContadorIcmp TmpContador;
    std::string TmpTexto;
    // /proc/net follows the reader's namespace.
    if (RodarNa(XHost, {"cat", "/proc/net/snmp"}, {}, &TmpTexto) != 0)
        return TmpContador;
    std::istringstream TmpLinhas(TmpTexto);
    std::string TmpLinha;
    std::vector<std::string> TmpNomes;
    // The file has two "Icmp:" lines, first the names and then the values, paired here by
    // position: "Icmp: InMsgs InErrors" and "Icmp: 7 0" give InMsgs = 7. The colon in the prefix
    // keeps "IcmpMsg:" lines out.
    while (std::getline(TmpLinhas, TmpLinha)) {
        if (TmpLinha.rfind("Icmp:", 0) != 0)
            continue;
        std::istringstream TmpCampos(TmpLinha.substr(5));
        std::vector<std::string> TmpItens;
        for (std::string TmpItem; TmpCampos >> TmpItem;)
            TmpItens.push_back(TmpItem);
        if (TmpNomes.empty()) {
            TmpNomes = TmpItens;
            continue;
        }
        for (size_t I = 0; I < TmpItens.size() && I < TmpNomes.size(); ++I)
            TmpContador.FTodos[TmpNomes[I]] = std::strtol(TmpItens[I].c_str(), nullptr, 10);
        break;
    }
    auto Campo = [&](const char *XNome) {
        const auto TmpAchou = TmpContador.FTodos.find(XNome);
        return TmpAchou == TmpContador.FTodos.end() ? 0L : TmpAchou->second;
    };
    TmpContador.FInMsgs = Campo("InMsgs");
    TmpContador.FOutMsgs = Campo("OutMsgs");
    TmpContador.FInEchos = Campo("InEchos");
    TmpContador.FOutEchos = Campo("OutEchos");
    TmpContador.FInEchoReps = Campo("InEchoReps");
    TmpContador.FOutEchoReps = Campo("OutEchoReps");
    TmpContador.FInTimeExcds = Campo("InTimeExcds");
    TmpContador.FOutTimeExcds = Campo("OutTimeExcds");
    TmpContador.FInDestUnreachs = Campo("InDestUnreachs");
    TmpContador.FOutDestUnreachs = Campo("OutDestUnreachs");
    return TmpContador;
}

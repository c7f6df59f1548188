#include "SessaoDBus.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

void DefinirErro(std::string *XErro, const std::string &XTexto)
{
    if (XErro)
        *XErro = XTexto;
}

// Empty when no PATH entry has an executable of that name. Empty entries, which a shell would take
// as the current dir, are skipped.
std::string Procurar(const std::string &XPrograma)
{
    const char *TmpPath = std::getenv("PATH");
    std::stringstream TmpDirs(TmpPath ? TmpPath : "/usr/bin:/bin");
    std::string TmpDir;
    while (std::getline(TmpDirs, TmpDir, ':')) {
        const auto TmpCandidato = std::filesystem::path(TmpDir) / XPrograma;
        if (!TmpDir.empty() && ::access(TmpCandidato.c_str(), X_OK) == 0)
            return TmpCandidato.string();
    }
    return {};
}

// Keeps the end of a long log, where the reason for a failure tends to be: 2000 bytes come back as
// "..." and the last 1500. A file that cannot be read gives an empty text.
std::string LerArquivo(const std::string &XCaminho)
{
    std::ifstream TmpArq(XCaminho);
    std::stringstream TmpTexto;
    TmpTexto << TmpArq.rdbuf();
    std::string TmpResultado = TmpTexto.str();
    if (TmpResultado.size() > 1500)
        TmpResultado = "..." + TmpResultado.substr(TmpResultado.size() - 1500);
    return TmpResultado;
}

// Asks with SIGTERM, and after 5 s forces the end with SIGKILL. The guard matters because kill
// with 0 or -1 would signal a whole group of processes rather than one.
void Encerrar(pid_t &XPid)
{
    if (XPid <= 0)
        return;
    ::kill(XPid, SIGTERM);
    const auto TmpPrazo = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const pid_t TmpFim = ::waitpid(XPid, nullptr, WNOHANG);
        // A result of 0 means the child still runs. An error other than EINTR means there is no
        // such child left to wait for.
        if (TmpFim == XPid || (TmpFim < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= TmpPrazo) {
            ::kill(XPid, SIGKILL);
            // Waits on through interrupting signals, so that the killed child is reaped and leaves
            // no zombie.
            while (::waitpid(XPid, nullptr, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XPid = -1;
}

// Starts XArgs with XAmbiente, its stdout on a pipe and its stderr in
// XLog, and reads the first line it writes. Everything the child needs is
// made before fork: the parent may run other threads.
pid_t Lancar(const std::vector<std::string> &XArgs, const std::vector<std::string> &XAmbiente, const std::string &XLog,
             std::string *XLinha, std::string *XErro)
{
    // Copies, because execve takes pointers to writable strings; they must stay unchanged while
    // TmpArgv and TmpEnvp point into them.
    std::vector<std::string> TmpArgs = XArgs, TmpAmb = XAmbiente;
    std::vector<char *> TmpArgv, TmpEnvp;
    for (auto &TmpArg : TmpArgs)
        TmpArgv.push_back(TmpArg.data());
    TmpArgv.push_back(nullptr);
    for (auto &TmpVar : TmpAmb)
        TmpEnvp.push_back(TmpVar.data());
    TmpEnvp.push_back(nullptr);

    // Close-on-exec keeps these descriptors out of other programs the parent may launch. The
    // copies made by dup2 in the child do not have the flag and survive execve.
    const int TmpLog = ::open(XLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int TmpPipe[2];
    if (TmpLog < 0 || ::pipe2(TmpPipe, O_CLOEXEC) != 0) {
        DefinirErro(XErro, std::string("open/pipe: ") + std::strerror(errno));
        if (TmpLog >= 0)
            ::close(TmpLog);
        return -1;
    }
    const pid_t TmpPai = ::getpid();
    const pid_t TmpPid = ::fork();
    if (TmpPid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect no signal would come, so the child checks
        // that its parent is still the same.
        if (::getppid() != TmpPai)
            ::_exit(127);
        const int TmpNulo = ::open("/dev/null", O_RDONLY);
        if (TmpNulo < 0 || ::dup2(TmpNulo, STDIN_FILENO) < 0 || ::dup2(TmpPipe[1], STDOUT_FILENO) < 0 ||
            ::dup2(TmpLog, STDERR_FILENO) < 0)
            ::_exit(127);
        ::execve(TmpArgv[0], TmpArgv.data(), TmpEnvp.data());
        ::_exit(127);
    }
    ::close(TmpPipe[1]);
    ::close(TmpLog);
    if (TmpPid < 0) {
        ::close(TmpPipe[0]);
        DefinirErro(XErro, std::string("fork: ") + std::strerror(errno));
        return -1;
    }

    std::string TmpLido;
    bool TmpFim = false;
    // One deadline for the whole wait: a line that arrives in pieces does not get a fresh 30 s for
    // each piece.
    const auto TmpPrazo = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TmpLido.find('\n') == std::string::npos && !TmpFim) {
        const auto TmpResta =
            std::chrono::duration_cast<std::chrono::milliseconds>(TmpPrazo - std::chrono::steady_clock::now()).count();
        if (TmpResta <= 0)
            break;
        pollfd TmpPfd{TmpPipe[0], POLLIN, 0};
        const int N = ::poll(&TmpPfd, 1, int(TmpResta));
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        char TmpBuf[256];
        const ssize_t TmpN = ::read(TmpPipe[0], TmpBuf, sizeof TmpBuf);
        if (TmpN > 0)
            TmpLido.append(TmpBuf, size_t(TmpN));
        else if (TmpN == 0 || errno != EINTR)
            TmpFim = true;
    }
    ::close(TmpPipe[0]);
    const auto TmpNl = TmpLido.find('\n');
    if (TmpNl == std::string::npos) {
        // Ends the child before its log is read, so the message includes what it wrote while
        // stopping.
        pid_t TmpMorto = TmpPid;
        Encerrar(TmpMorto);
        DefinirErro(XErro, XArgs.front() + (TmpFim ? " ended before it was ready:\n" : " was not ready in time:\n") +
                               LerArquivo(XLog));
        return -1;
    }
    *XLinha = TmpLido.substr(0, TmpNl);
    // The read end of the pipe is closed by now, so a launched program must have nothing more to
    // say on stdout.
    return TmpPid;
}

} // namespace

TSessaoDBus::TSessaoDBus() = default;

TSessaoDBus::~TSessaoDBus()
{
    Parar();
}

bool TSessaoDBus::Instalado()
{
    return !Procurar("dbus-daemon").empty();
}

// Returns true without starting another when a daemon was already started. When a later step
// fails, Parar removes what was made so far.
bool TSessaoDBus::Iniciar(std::string *XErro)
{
    if (FDaemon > 0)
        return true;
    const std::string TmpDaemon = Procurar("dbus-daemon");
    if (TmpDaemon.empty()) {
        DefinirErro(XErro, "dbus-daemon is not on PATH");
        return false;
    }
    char TmpModelo[] = "/tmp/velmora-dbus-XXXXXX";
    if (!::mkdtemp(TmpModelo)) {
        DefinirErro(XErro, std::string("mkdtemp: ") + std::strerror(errno));
        return false;
    }
    FDir = TmpModelo;
    // No <servicedir>: nothing installed on this machine is started on
    // demand, so a name is owned only by what the test started.
    {
        // The stream closes at the end of this block, so the file is written out before the daemon
        // reads it. The policy lets clients own any name and talk to one another freely.
        std::ofstream TmpConf(FDir + "/sessao.conf");
        TmpConf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:path="
                << FDir
                << "/bus</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n";
        if (!TmpConf) {
            DefinirErro(XErro, "cannot write the bus configuration");
            Parar();
            return false;
        }
    }
    std::vector<std::string> TmpAmb;
    for (char **V = environ; *V; ++V)
        TmpAmb.emplace_back(*V);
    std::string TmpLinha;
    // Without --nofork the daemon would leave the process whose id is kept here, and Encerrar
    // would miss it. --print-address=1 writes the address to stdout, which is the line Lancar
    // waits for.
    FDaemon = Lancar({TmpDaemon, "--config-file=" + FDir + "/sessao.conf", "--nofork", "--nopidfile", "--nosyslog",
                      "--print-address=1"},
                     TmpAmb, FDir + "/dbus-daemon.log", &TmpLinha, XErro);
    if (FDaemon <= 0) {
        Parar();
        return false;
    }
    FEndereco = TmpLinha;
    return true;
}

// Stops the services while their bus still exists, then the daemon, and removes the dir once
// nobody writes to it. The logs and call records go with it, so read them first. Can be called
// again or after a partial start.
void TSessaoDBus::Parar()
{
    for (pid_t &TmpPid : FServicos)
        Encerrar(TmpPid);
    Encerrar(FDaemon);
    FEndereco.clear();
    if (!FDir.empty()) {
        std::error_code TmpErro;
        // The overload with an error code does not throw on a failed removal, which matters
        // because the destructor comes through here.
        std::filesystem::remove_all(FDir, TmpErro);
        FDir.clear();
    }
}

// Gives the path, not the contents; it is empty while there is no bus dir.
std::string TSessaoDBus::Registro(TServico XServico) const
{
    if (FDir.empty())
        return {};
    return FDir + (XServico == TServico::Notificacoes ? "/notificacoes.jsonl" : "/bandeja.jsonl");
}

bool TSessaoDBus::IniciarServico(TServico XServico, std::string *XErro)
{
    // A reference into FServicos, so what Lancar and Encerrar leave in it is the stored state.
    pid_t &TmpPid = FServicos[XServico == TServico::Notificacoes ? 0 : 1];
    if (FDaemon <= 0) {
        DefinirErro(XErro, "the bus is not running");
        return false;
    }
    // Comes before the record is emptied, so asking again for a started service keeps the calls
    // logged so far.
    if (TmpPid > 0)
        return true;
    std::vector<std::string> TmpAmb;
    for (char **V = environ; *V; ++V) {
        // 25 is the length of the name with its "=". The inherited entry has to go, since a lookup
        // would find it before the one added below.
        if (std::strncmp(*V, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
            TmpAmb.emplace_back(*V);
    }
    TmpAmb.push_back("DBUS_SESSION_BUS_ADDRESS=" + FEndereco);
    const std::string TmpNome = XServico == TServico::Notificacoes ? "notificacoes" : "bandeja";
    // Each start begins with an empty record, and the file exists even before the first call is
    // logged.
    std::ofstream(Registro(XServico), std::ios::trunc).close();
    std::string TmpLinha;
    // execve does not search PATH, so the program has to be given as a path.
    TmpPid = Lancar({VELMORA_SERVICOS_DESKTOP, TmpNome, Registro(XServico)}, TmpAmb, FDir + "/" + TmpNome + ".log",
                    &TmpLinha, XErro);
    if (TmpPid > 0 && TmpLinha != "pronto") {
        // Sets the stored id to -1, which makes the return below false and lets a later call try
        // again.
        Encerrar(TmpPid);
        DefinirErro(XErro, "the stand-in said: " + TmpLinha);
    }
    return TmpPid > 0;
}

// The bus keeps running and the record stays readable until the service is started again or Parar
// removes the dir.
void TSessaoDBus::PararServico(TServico XServico)
{
    Encerrar(FServicos[XServico == TServico::Notificacoes ? 0 : 1]);
}

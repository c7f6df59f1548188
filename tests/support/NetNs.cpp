/*
 * Runs a function in a forked child that has its own network namespace and brings the returned
 * text back over a pipe. RunInFreshNetNs forks; Child arms its time limit, lets Prepare set up the
 * namespace and perhaps drop privileges, then calls Body. Only that text returns: changes Body
 * makes to variables stay in the child's copy of memory. The setup helpers return an empty string
 * for success and otherwise the reason, which travels the same pipe under a different tag.
 */
#include "NetNs.h"

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

namespace {

// The first byte on the pipe tells what the rest is: "Rok" is the result "ok", while "E" is
// followed by the reason for a failure.
constexpr char ResultTag = 'R';
constexpr char ErrorTag = 'E';
constexpr uid_t Nobody = 65534;

std::string SysError(const char *What)
{
    return std::string(What) + ": " + std::strerror(errno);
}

bool WriteAll(int Fd, const char *Data, size_t Length)
{
    while (Length > 0) {
        const ssize_t N = write(Fd, Data, Length);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return false;
        Data += N;
        Length -= size_t(N);
    }
    return true;
}

std::string WriteSysctl(const char *Name, const char *Value, const char *Dir = "/proc/sys/net/ipv4/")
{
    const std::string Path = std::string(Dir) + Name;
    const int Fd = open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    if (Fd < 0)
        return SysError(Path.c_str());
    const bool Ok = WriteAll(Fd, Value, std::strlen(Value));
    // Built before close(), which could overwrite errno.
    const std::string Error = Ok ? std::string() : SysError(Path.c_str());
    close(Fd);
    return Error;
}

std::string LoopbackUp()
{
    const int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return SysError("socket for lo");
    ifreq Request{};
    std::strncpy(Request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string Error;
    if (ioctl(Fd, SIOCGIFFLAGS, &Request) != 0) {
        Error = SysError("SIOCGIFFLAGS lo");
    } else {
        // A new namespace starts with lo down. The flags were read first so that setting IFF_UP
        // keeps the others as they are.
        Request.ifr_flags = short(Request.ifr_flags | IFF_UP);
        if (ioctl(Fd, SIOCSIFFLAGS, &Request) != 0)
            Error = SysError("SIOCSIFFLAGS lo");
    }
    close(Fd);
    return Error;
}

bool HasCapabilities()
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3] = {};
    // If the sets can't be read, the answer is true, so BecomeNobody fails rather than carry on
    // with unknown privileges.
    if (syscall(SYS_capget, &Header, Data) != 0)
        return true;
    for (const auto &Word : Data) {
        if (Word.effective || Word.permitted || Word.inheritable)
            return true;
    }
    return false;
}

std::string BecomeNobody()
{
    // Empty the bounding set first so nothing exec'd later can regain a capability.
    for (int Cap = 0; prctl(PR_CAPBSET_READ, Cap, 0, 0, 0) >= 0; ++Cap) {
        if (prctl(PR_CAPBSET_DROP, Cap, 0, 0, 0) != 0)
            return SysError("PR_CAPBSET_DROP");
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // Groups go before the user id: once uid 0 is given up, the process no longer has the
    // capability needed to change them. Setting real, effective and saved ids together leaves no
    // saved id to switch back to.
    if (setgroups(0, nullptr) != 0)
        return SysError("setgroups");
    if (setresgid(Nobody, Nobody, Nobody) != 0)
        return SysError("setresgid");
    // Leaving uid 0 for good clears the permitted and effective sets.
    if (setresuid(Nobody, Nobody, Nobody) != 0)
        return SysError("setresuid");
    // Inheritable ones survive a uid change; clear what is left explicitly.
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct None[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &Header, None) != 0)
        return SysError("capset");
    // From here on an exec can't gain privileges, not even through a setuid program.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return SysError("PR_SET_NO_NEW_PRIVS");
    if (HasCapabilities())
        return "capabilities left after dropping to nobody";
    // The credential change cleared it.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    return {};
}

std::string Prepare(const TNetNsOptions &Options)
{
    // Has to come first: /proc/sys/net shows the namespace of the process that opens it, so the
    // writes below reach the new one and not the machine's. Dropping to nobody comes last because
    // these steps need privileges.
    if (unshare(CLONE_NEWNET) != 0)
        return SysError("unshare(CLONE_NEWNET)");
    std::string Error;
    if (Options.LoopbackUp)
        Error = LoopbackUp();
    // "1 0" is an empty range, its start above its end, so no group may open ping sockets; the
    // other value admits group ids from 0 to 2147483647.
    if (Error.empty())
        Error = WriteSysctl("ping_group_range", Options.PingGroupOpen ? "0 2147483647" : "1 0");
    if (Error.empty())
        Error = WriteSysctl("icmp_echo_ignore_all", Options.EchoIgnored ? "1" : "0");
    // ICMPv6 has its own switch; a kernel without IPv6 has nothing to silence.
    if (Error.empty() && access("/proc/sys/net/ipv6/icmp/echo_ignore_all", F_OK) == 0)
        Error = WriteSysctl("echo_ignore_all", Options.EchoIgnored ? "1" : "0", "/proc/sys/net/ipv6/icmp/");
    if (Error.empty() && Options.AsNobody)
        Error = BecomeNobody();
    return Error;
}

// Threads of the parent (Qt Test's watchdog) are gone in the child, but their
// stacks sit in glibc's cache: a new thread would reuse one and with it the
// thread id a sanitizer still keeps for the vanished thread. A default stack
// one page larger than any cached one makes new threads map fresh stacks.
void AvoidInheritedThreadStacks()
{
    pthread_attr_t Attr;
    if (pthread_getattr_default_np(&Attr) != 0)
        return;
    size_t Size = 0;
    pthread_attr_getstacksize(&Attr, &Size);
    // With an 8 MiB default and 4096-byte pages, 8388608 becomes 8392704 bytes.
    if (pthread_attr_setstacksize(&Attr, Size + size_t(sysconf(_SC_PAGESIZE))) == 0)
        pthread_setattr_default_np(&Attr);
    pthread_attr_destroy(&Attr);
}

[[noreturn]] void Child(int Out, pid_t Parent, const TNetNsOptions &Options, const std::function<std::string()> &Body)
{
    AvoidInheritedThreadStacks();
    // Never outlive the test that asked for us.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // The parent may have died between fork and prctl, in which case no death signal would come; a
    // changed parent id reveals it.
    if (getppid() != Parent)
        _exit(1);
    // alarm(0) would set no limit, so zero or less becomes 1 second. Unless Body handles SIGALRM,
    // it kills the child and the parent reports the signal.
    alarm(unsigned(Options.TimeLimitS > 0 ? Options.TimeLimitS : 1));

    // Stays the error tag until Body has returned, so a failed Prepare and an exception are both
    // reported as errors.
    char Tag = ErrorTag;
    std::string Text = Prepare(Options);
    if (Text.empty()) {
        try {
            Text = Body();
            Tag = ResultTag;
        } catch (const std::exception &E) {
            Text = std::string("Body threw: ") + E.what();
        } catch (...) {
            Text = "Body threw";
        }
    }
    const bool Ok = WriteAll(Out, &Tag, 1) && WriteAll(Out, Text.data(), Text.size());
    // _exit: no atexit handlers or static destructors of the parent's image.
    _exit(Ok ? 0 : 1);
}

} // namespace

std::optional<std::string> RunInFreshNetNs(const TNetNsOptions &Options, const std::function<std::string()> &Body,
                                           std::string *Error)
{
    auto Fail = [Error](std::string Why) -> std::optional<std::string> {
        if (Error)
            *Error = std::move(Why);
        return std::nullopt;
    };

    int Pipe[2];
    // Close-on-exec: a program Body starts must not keep the pipe open.
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return Fail(SysError("pipe2"));
    // Buffered output must not be written twice should the child flush it.
    std::fflush(nullptr);
    const pid_t Parent = getpid();
    const pid_t Pid = fork();
    if (Pid < 0) {
        const std::string Why = SysError("fork");
        close(Pipe[0]);
        close(Pipe[1]);
        return Fail(Why);
    }
    if (Pid == 0) {
        close(Pipe[0]);
        Child(Pipe[1], Parent, Options, Body);
    }
    // While the parent held this end open, the read loop below would never see end of file.
    close(Pipe[1]);

    std::string Bytes;
    char Chunk[4096];
    // Drains the pipe before waitpid: a child with more text than the pipe holds blocks in write,
    // and waiting for it first would hang both.
    for (;;) {
        const ssize_t N = read(Pipe[0], Chunk, sizeof Chunk);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        Bytes.append(Chunk, size_t(N));
    }
    close(Pipe[0]);

    int Status = 0;
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(Status))
        return Fail(std::string("namespace child killed by signal ") + std::to_string(WTERMSIG(Status)));
    // A normal exit without a single byte is a failure too, since even an empty result sends its
    // tag.
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0 || Bytes.empty())
        return Fail("namespace child failed, exit status " + std::to_string(WEXITSTATUS(Status)));
    if (Bytes[0] != ResultTag)
        return Fail(Bytes.substr(1));
    return Bytes.substr(1);
}

long long EcosRecebidos(long long XPid)
{
    std::ifstream TmpArquivo("/proc/" + std::to_string(XPid) + "/net/snmp");
    std::string TmpNomes, TmpValores;
    while (std::getline(TmpArquivo, TmpNomes)) {
        // The file gives names on one line and values on the next, matched by position: "Icmp:
        // InMsgs InEchos" over "Icmp: 7 3" gives 3. The space in the prefix keeps "IcmpMsg:" lines
        // out.
        if (TmpNomes.rfind("Icmp: ", 0) != 0 || !std::getline(TmpArquivo, TmpValores) ||
            TmpValores.rfind("Icmp: ", 0) != 0)
            continue;
        std::istringstream N(TmpNomes), V(TmpValores);
        std::string TmpNome, TmpValor;
        while (N >> TmpNome && V >> TmpValor) {
            if (TmpNome == "InEchos")
                return std::stoll(TmpValor);
        }
        return -1;
    }
    return -1;
}

bool NetNsAvailable(std::string *Why)
{
    // Tried once per process; later calls reuse the stored outcome, where an empty string means
    // that namespaces work.
    static const std::string Failure = [] {
        std::string Error;
        const auto Result = RunInFreshNetNs({}, [] { return std::string("ok"); }, &Error);
        return Result == "ok" ? std::string() : (Error.empty() ? std::string("no namespace") : Error);
    }();
    if (Why)
        *Why = Failure;
    return Failure.empty();
}

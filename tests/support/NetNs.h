#pragma once

#include <functional>
#include <optional>
#include <string>

// How the fresh network namespace is set up before Body runs.
struct TNetNsOptions {
    bool PingGroupOpen = true;  // net.ipv4.ping_group_range "0 2147483647", else "1 0"
    bool EchoIgnored = false;   // net.ipv4.icmp_echo_ignore_all = 1, and net.ipv6.icmp.echo_ignore_all
    bool AsNobody = false;      // Body runs as uid/gid 65534 without any capability
    bool LoopbackUp = true;     // with lo down the namespace has no route at all
    int TimeLimitS = 120;       // a hanging child is killed after this
};

// Forks a child that enters a new network namespace of its own, sets it up
// and runs Body; Body's bytes come back through a pipe. The namespace dies
// with the child, so Body must end whatever it started in there.
// Call from a process that runs no other threads of its own at the time.
// nullopt when the setup failed, Body threw or the child died; Error says why.
std::optional<std::string> RunInFreshNetNs(const TNetNsOptions &Options, const std::function<std::string()> &Body,
                                           std::string *Error = nullptr);

// Echo requests received so far in the network namespace that process XPid
// is in (InEchos of its /proc/XPid/net/snmp); -1 when it cannot be read.
long long EcosRecebidos(long long XPid);

// Whether such a namespace can be made here (root or CAP_SYS_ADMIN, no
// sandbox forbidding it). Probed once; Why says what failed.
bool NetNsAvailable(std::string *Why = nullptr);

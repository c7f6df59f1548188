#pragma once

#include "core/resolucao/Resolucao.h"

#include <string>

// Host names through the C library's resolver (getaddrinfo: the hosts file,
// DNS, whatever nsswitch.conf says), each lookup on a thread of its own so
// the caller waits no longer than its deadline. A lookup that never ends is
// left behind, sharing only a counted state with the caller; at most
// MaxPendentes may be out at once, the next ones fail at once.
class TResolvedorLinux : public IResolvedor {
public:
    static constexpr int MaxPendentes = 8;

    TResolucao Resolver(const std::string &XNome, int XFamilia, int XPrazoMs) override;

    // Lookups still out (abandoned or not yet waited for), for the tests.
    static int Pendentes();
};

// The process's instance, for the services.
TResolvedorLinux &ResolvedorLinux();

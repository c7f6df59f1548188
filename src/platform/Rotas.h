#pragma once

#include "core/rota/Rota.h"

#include <sys/socket.h>

#include <string>

// The route questions answered by Linux: the kernel's route over netlink,
// one echo request with a TTL through the ping socket (ICMP errors from the
// error queue) or a raw socket where that one is refused, and a reverse
// lookup with a deadline. Holds no state of its own between calls: safe on
// many threads at once.
class TRotasLinux : public IRotas {
public:
    // How ICMP sockets are opened; tests refuse the ping socket to take the raw path.
    int (*FAbrirSocket)(int XDominio, int XTipo, int XProtocolo) = ::socket;

    TRotaLocal Rota(const std::string &XDestino) override;
    TSondaSalto Sondar(const std::string &XDestino, int XTtl, int XEsperaMs) override;
    std::string NomeReverso(const std::string &XEndereco, int XEsperaMs) override;
};

// The process's instance, for the services.
TRotasLinux &RotasLinux();

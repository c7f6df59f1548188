#pragma once

#include <string>
#include <vector>

// What one lookup of a host name gives back.
struct TResolucao {
    bool FOk = false;
    // IPv4 and/or IPv6 literals, in the resolver's order, each once.
    std::vector<std::string> FEnderecos;
    // Why there is no address, in the user's words ("nome não encontrado").
    std::string FErro;
    // The deadline ran out before the resolver answered.
    bool FPrazoEsgotado = false;
};

// Turns a host name into addresses. May be called from any thread, on many
// at once; returns within XPrazoMs (and a little) whatever the resolver
// does. XFamilia: 0 either, 4 only IPv4, 6 only IPv6.
class IResolvedor {
public:
    virtual ~IResolvedor() = default;
    virtual TResolucao Resolver(const std::string &XNome, int XFamilia, int XPrazoMs) = 0;
};

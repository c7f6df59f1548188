#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The path to a host: what the kernel routes to it, what each hop answers,
// and the trace kept with an outage. The platform answers the questions
// (IRotas), the core asks them and judges.

// Where the kernel sends packets for one destination, read anew each time:
// it follows a Wi-Fi change, a VPN, a cable pulled.
struct TRotaLocal {
    bool FTemRota = false;   // false: this machine cannot send to it at all
    std::string FGateway;    // the next hop; empty when the destination is on the link (or local)
    std::string FInterface;  // the outgoing interface's name
    std::string FOrigem;     // the source address the kernel would use; may be empty
    std::string FErro;       // without a route: why, in Portuguese
    bool FLocal = false;     // the destination is this machine itself (loopback, an address of its own)
};

// One echo request sent with a time-to-live toward a destination.
struct TSondaSalto {
    enum TTipo {
        Silencio = 0,    // nothing came back within the wait
        Destino = 1,     // the destination's own echo reply
        Expirou = 2,     // a router said "time exceeded": FEndereco is that hop
        Inalcancavel = 3 // a router (or this machine) said "unreachable": FEndereco said it
    };
    int FTipo = Silencio;
    std::string FEndereco;   // who answered; empty in silence
    int32_t FTempoUs = -1;   // round trip in µs; -1 in silence
    bool FSemPermissao = false; // no ICMP socket could be opened at all
};

// One hop of a trace: XTtl's probes and what came back.
struct TSaltoRastro {
    int FTtl = 0;
    std::string FEndereco;           // the (first) address that answered; empty: silent
    int FEnviados = 0;
    int FRespostas = 0;
    std::vector<int32_t> FTemposUs;  // the answers' times, in µs, in probe order (lost ones left out)
    bool FDestino = false;           // the destination itself answered at this TTL
    bool FInalcancavel = false;      // a router said the destination is unreachable

    bool operator==(const TSaltoRastro &) const = default;
};

// A whole trace, as kept with an outage.
struct TRastro {
    enum TMomento { NoAlarme = 1, NoRetorno = 2 };
    int64_t FQuandoMs = 0;           // when it started, in the history's time
    int FMomento = NoAlarme;
    std::string FDestino;
    std::vector<TSaltoRastro> FSaltos; // by TTL, from 1
    bool FAlcancou = false;          // the last hop is the destination

    bool operator==(const TRastro &) const = default;
};

// What the core asks of the machine about routes. Every call may block (up
// to its wait) and may run on several threads at once: never the UI thread.
class IRotas {
public:
    virtual ~IRotas() = default;
    // The kernel's route to XDestino (a dotted IPv4 address).
    virtual TRotaLocal Rota(const std::string &XDestino) = 0;
    // One echo request toward XDestino with XTtl, waiting at most XEsperaMs.
    virtual TSondaSalto Sondar(const std::string &XDestino, int XTtl, int XEsperaMs) = 0;
    // The name a reverse lookup gives for XEndereco, or empty when none
    // came within XEsperaMs.
    virtual std::string NomeReverso(const std::string &XEndereco, int XEsperaMs) = 0;
};

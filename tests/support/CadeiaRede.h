#pragma once

#include <map>
#include <string>
#include <vector>

// A path of hops made of network namespaces, for the route tests:
//
//   maquina 10.91.1.2 --- 10.91.1.1 roteador 10.91.2.1 --- 10.91.2.2 provedor 10.91.3.1 --- 10.91.3.2 destino
//                                                                      10.91.4.1 --- 10.91.4.2 referencia
//
// Every host is a namespace of its own (`ip netns add`, named
// "vlm<pid>-<n>-<host>", n counting the chains of the process), joined to
// its neighbours by veth pairs, lo up, forwarding on, routes so that
// everything reaches everything (maquina, destino and referencia by a
// default route). In each namespace:
// ping_group_range "0 2147483647" (the unprivileged ping socket works there),
// icmp_echo_ignore_all 0 and icmp_ratelimit 0 (every TTL-expired probe is
// answered, however many traces a test makes). The addresses exist only
// inside these namespaces: nothing reaches the host's own network.
//
// Inside a host, the veth end toward a neighbour is named after that
// neighbour ("roteador" inside maquina, "maquina" inside roteador, ...).
//
// Needs root. The destructor deletes every namespace it made, also when the
// test failed midway; Criar first deletes namespaces left by a dead earlier
// run (a "vlm<pid>-..." whose process is gone).
//
//   TCadeiaRede TmpCadeia;
//   std::string TmpErro;
//   QVERIFY2(TmpCadeia.Criar(&TmpErro), TmpErro.c_str());
//   {
//       TCadeiaRede::TDentro TmpDentro(TmpCadeia, TCadeiaRede::Maquina); // this thread now in maquina
//       ... open sockets, start threads: they live in maquina ...
//   }                                                                    // back where it was
//   TmpCadeia.IgnorarEco(TCadeiaRede::Provedor, true);
//   TmpCadeia.RodarNa(TCadeiaRede::Maquina, {"ping", "-c1", TCadeiaRede::EnderecoDestino});
class TCadeiaRede {
public:
    enum THost { Maquina = 0, Roteador, Provedor, Destino, Referencia };
    static constexpr int QuantosHosts = 5;

    static constexpr const char *EnderecoMaquina = "10.91.1.2";
    static constexpr const char *EnderecoRoteador = "10.91.1.1";          // toward maquina
    static constexpr const char *EnderecoRoteadorProvedor = "10.91.2.1";  // toward provedor
    static constexpr const char *EnderecoProvedor = "10.91.2.2";          // toward roteador
    static constexpr const char *EnderecoProvedorDestino = "10.91.3.1";   // toward destino
    static constexpr const char *EnderecoProvedorReferencia = "10.91.4.1"; // toward referencia
    static constexpr const char *EnderecoDestino = "10.91.3.2";
    static constexpr const char *EnderecoReferencia = "10.91.4.2";

    // ICMP counters of one namespace (/proc/net/snmp, the "Icmp:" lines).
    struct TContadorIcmp {
        long FInMsgs = 0, FOutMsgs = 0;
        long FInEchos = 0, FOutEchos = 0;       // echo requests received / sent
        long FInEchoReps = 0, FOutEchoReps = 0; // echo replies received / sent
        long FInTimeExcds = 0, FOutTimeExcds = 0;
        long FInDestUnreachs = 0, FOutDestUnreachs = 0;
        std::map<std::string, long> FTodos;     // every field of the line, by its name
    };

    TCadeiaRede() = default;
    ~TCadeiaRede();
    TCadeiaRede(const TCadeiaRede &) = delete;
    TCadeiaRede &operator=(const TCadeiaRede &) = delete;

    // Builds the chain. False with XErro (the failing command and its output)
    // when something could not be set up; what was made is deleted then.
    bool Criar(std::string *XErro = nullptr);
    // Deletes the namespaces (the destructor does it too). Safe to repeat.
    void Destruir();

    // The namespace's name, "vlm<pid>-<n>-maquina"; its file is /run/netns/<name>.
    std::string Ns(THost XHost) const;
    static const char *Nome(THost XHost); // "maquina", "roteador", ...

    // `sh -c XComando` inside the host; its exit status (-1: could not run).
    // XSaida, when given, receives stdout and stderr together.
    int Executar(THost XHost, const std::string &XComando, std::string *XSaida = nullptr) const;
    // The program XArgv inside the host (ip netns exec), with XAmbiente added
    // to the environment ("NOME=valor"). Exit status as for Executar.
    int RodarNa(THost XHost, const std::vector<std::string> &XArgv, const std::vector<std::string> &XAmbiente = {},
                std::string *XSaida = nullptr) const;
    // {"ip", "netns", "exec", Ns(XHost)}: put it before a command line to run
    // it inside the host (QProcess, posix_spawn, a shell).
    std::vector<std::string> PrefixoExec(THost XHost) const;

    // Runs the current thread inside a host while it lives, back to the
    // namespace it was in at its end. Threads started meanwhile stay inside
    // for good; the ones that ran before do not move. Falhou() when setns
    // was refused (then nothing moved).
    class TDentro {
    public:
        TDentro(const TCadeiaRede &XCadeia, THost XHost);
        ~TDentro();
        TDentro(const TDentro &) = delete;
        TDentro &operator=(const TDentro &) = delete;
        bool Falhou() const { return FFalhou; }

    private:
        int FAntes = -1;
        bool FFalhou = true;
    };

    // Breaks and mends the path. Each returns false when its command failed.
    // XHostA's end of the XHostA-XHostB link down (false) or up (true): with
    // LigacaoAtiva(Roteador, Maquina, false) maquina's interface loses its carrier.
    bool LigacaoAtiva(THost XHostA, THost XHostB, bool XAtiva);
    // net.ipv4.icmp_echo_ignore_all in the host: no echo replies at all.
    bool IgnorarEco(THost XHost, bool XIgnorar);
    // The default route of maquina gone (no route to anything off its link), and back.
    bool RemoverRotaPadrao();
    bool RestaurarRotaPadrao();
    // net.ipv4.icmp_ratelimit in the host, in ms between two ICMP errors
    // (time exceeded, unreachable) to the same peer. 0: no limit (the
    // chain's start); above 60000 the host never sends one: its hop stays
    // silent while the packets still pass through it.
    bool LimiteIcmp(THost XHost, int XMs);

    // The host's ICMP counters now; all zero when they could not be read.
    TContadorIcmp ContadorIcmp(THost XHost) const;

private:
    bool Correr(const std::vector<std::string> &XArgv, std::string *XErro);
    bool Sysctl(THost XHost, const std::string &XNome, const std::string &XValor);
    void LimparSobras() const;

    std::string FPrefixo;       // "vlm<pid>-<n>-"
    std::vector<std::string> FCriados; // namespaces made, to delete
};

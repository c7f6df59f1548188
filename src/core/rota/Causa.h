#pragma once

#include "core/monitor/PingThread.h"
#include "core/rota/Rota.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Where an outage's break is: this machine, its router, the provider or the
// host itself, judged from witnesses asked while the host is silent.

enum class TCausa { Nenhuma, SemRede, Roteador, Provedor, Destino, Indeterminada };

// What one witness answered.
struct TRespostaTestemunha {
    std::string FEndereco;
    int FEnviados = 0;
    int FRespostas = 0;

    bool operator==(const TRespostaTestemunha &) const = default;
};

// One round of witnesses, asked while the watched host does not answer.
struct TTestemunhas {
    std::string FDestino;
    TRotaLocal FRota;
    TRespostaTestemunha FGateway; // echoes to the next hop; none when the host is on the link
    // Echoes toward the host with a time-to-live of 1: a router that ignores
    // echo requests still says it forwarded them.
    TRespostaTestemunha FPrimeiroSalto;
    std::vector<TRespostaTestemunha> FReferencias;
};

// [Alerta] Referencias: up to this many hosts.
constexpr int MaxReferencias = 3;

TCausa JulgarCausa(const TTestemunhas &X);
// "sem rede", "roteador", "provedor", "destino", "indeterminada"; empty for none.
QString NomeCausa(TCausa XCausa);
// What it means, as the latch and the messages say it:
// "o roteador 192.168.0.1 também não responde".
QString TextoCausa(TCausa XCausa, const TTestemunhas &X);
// The cause and every witness's answers, as a JSON object's text, for the
// webhook and the history.
std::string JsonCausa(TCausa XCausa, const TTestemunhas &X);

// Asks the route, then the gateway and the reference hosts at once (three
// echoes each, through XEco), and the first hop when the gateway is silent.
// Blocks for the echoes' wait at most, twice when the gateway is silent.
// XCancelado, when set, skips what is left (the program is closing).
TTestemunhas OuvirTestemunhas(IRotas &XRotas, const TEchoFunc &XEco, const std::string &XDestino,
                              const std::vector<std::string> &XReferencias,
                              const std::atomic<bool> *XCancelado = nullptr);

// Work on threads of their own whose results are handled on the owner's
// thread. The end waits for what is still out (the work should look at
// Cancelado() where it can wait long).
class TTrabalhos : public QObject {
public:
    explicit TTrabalhos(QObject *XParent = nullptr) : QObject(XParent) {}
    ~TTrabalhos() override;
    // XTrabalho runs on a thread; what it returns runs here afterwards.
    void Rodar(std::function<std::function<void()>()> XTrabalho);
    const std::atomic<bool> &Cancelado() const { return FCancelado; }
    // Waits for every work under way and what it hands back (tests).
    void Esperar();

private:
    void Colher();

    struct TLinha {
        std::thread FThread;
        std::atomic<bool> FFim{false};
    };
    std::mutex FMutex;
    std::list<TLinha> FLinhas;
    std::atomic<bool> FCancelado{false};
};

/*
 * Turns the outcome of each monitoring cycle into HTTPS calls to an external heartbeat service, so
 * that silence or an explicit failure call shows there. Settings are read into a config, and each
 * cycle then decides whether a success or a failure URL is due and queues it. A single worker at a
 * time drains the queue and counts calls and failures. The queue, flags and callback live in a
 * state block shared with that worker, guarded by one mutex, so the object can be destroyed while
 * a request is still running.
 */
#include "core/mensagens/Heartbeat.h"

#include "core/mensagens/UClassTelegram.h"
#include "core/mensagens/TelegramSender.h"

#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

struct THeartbeat::TEstado {
    // Shared with the heartbeat this one took over from, whose call may
    // still be on its way.
    struct TContagem {
        // Atomic because two heartbeats may add to the same counts, each under its own FMutex, and
        // the getters read them without a lock.
        std::atomic<int> FChamadas{0};
        std::atomic<int> FFalhas{0};
    };
    std::mutex FMutex;
    std::condition_variable FMudou;
    std::deque<std::string> FFila;
    // True from before the worker starts until it finds the queue empty; it keeps a second worker
    // from starting.
    bool FOcupado = false;
    bool FFim = false;
    std::shared_ptr<TContagem> FContagem = std::make_shared<TContagem>(); // set on the caller's thread, under FMutex
    // Runs on the worker's thread with FMutex held, so it must not call anything here that takes
    // that lock.
    std::function<void(int)> FAviso;
    std::string FCaFile;
};

namespace {

// Long enough for a slow service, short enough that a hung one does not
// queue calls up behind it.
constexpr long EsperaMs = 10000;

QUrl Url(const std::string &XUrl)
{
    return QUrl(QString::fromStdString(XUrl), QUrl::StrictMode);
}

std::string Texto(const QUrl &XUrl)
{
    return XUrl.toString(QUrl::FullyEncoded).toStdString();
}

// XUrl with status, msg and ping set as a push monitor reads them.
std::string Empurrar(const std::string &XUrl, const QString &XStatus, const QString &XMsg, const QString &XPing)
{
    QUrl U = Url(XUrl);
    QUrlQuery Q(U);
    // Values already in the address are removed first, otherwise the new ones would be added as
    // duplicates.
    for (const char *TmpChave : {"status", "msg", "ping"})
        Q.removeAllQueryItems(QLatin1String(TmpChave));
    Q.addQueryItem(QStringLiteral("status"), XStatus);
    Q.addQueryItem(QStringLiteral("msg"), XMsg);
    if (!XPing.isEmpty())
        Q.addQueryItem(QStringLiteral("ping"), XPing);
    U.setQuery(Q);
    return Texto(U);
}

} // namespace

TConfigHeartbeat LerHeartbeat(const QString &XDiretorio, const std::string &XCaFile)
{
    TConfigHeartbeat C;
    C.FCaFile = XCaFile;
    const auto S = AbrirIni(XDiretorio);
    if (!S)
        return C;
    const QString TmpUrl = LerTexto(*S, QStringLiteral("Externo/Heartbeat"));
    bool TmpOk = false;
    const int TmpSeg = LerTexto(*S, QStringLiteral("Externo/HeartbeatSeg")).toInt(&TmpOk);
    // A missing, non-numeric or out-of-range interval leaves the default of the config in place.
    if (TmpOk && TmpSeg >= 1 && TmpSeg <= 86400)
        C.FSegundos = TmpSeg;
    if (TmpUrl.isEmpty())
        return C;
    if (const QString TmpMotivo = MotivoUrlSecreta(TmpUrl); !TmpMotivo.isEmpty()) {
        // FUrl stays empty on a refused address, which makes Ciclo do nothing; the reason travels
        // in FErro.
        C.FErro = QStringLiteral("Heartbeat ignorado: ") + TmpMotivo;
        return C;
    }
    C.FUrl = TmpUrl.toStdString();
    return C;
}

TFormaHeartbeat FormaHeartbeat(const std::string &XUrl)
{
    const QUrl U = Url(XUrl);
    // Either sign is enough: a "status" query item, or "/api/push/" in the path.
    return QUrlQuery(U).hasQueryItem(QStringLiteral("status")) ||
                   U.path(QUrl::FullyEncoded).contains(QLatin1String("/api/push/"))
               ? TFormaHeartbeat::Push
               : TFormaHeartbeat::Healthchecks;
}

std::string UrlHeartbeatOk(const std::string &XUrl, double XMedianaMs)
{
    if (FormaHeartbeat(XUrl) == TFormaHeartbeat::Healthchecks)
        return XUrl;
    // One decimal is kept: 12.34 becomes 123.4, rounds to 123 and is sent as 12.3. A negative
    // median is sent as 0.
    const double TmpPing = XMedianaMs >= 0 ? std::round(XMedianaMs * 10) / 10 : 0;
    return Empurrar(XUrl, QStringLiteral("up"), QStringLiteral("OK"), QString::number(TmpPing));
}

std::string UrlHeartbeatFalha(const std::string &XUrl)
{
    if (FormaHeartbeat(XUrl) == TFormaHeartbeat::Push)
        return Empurrar(XUrl, QStringLiteral("down"), QStringLiteral("Perda de conexão"), QString());
    QUrl U = Url(XUrl);
    // The path as written: a decoded "%2F" would become another path.
    QString TmpCaminho = U.path(QUrl::FullyEncoded);
    // "/abc/" and "/abc" both end as "/abc/fail"; any query stays behind the path.
    while (TmpCaminho.endsWith(u'/'))
        TmpCaminho.chop(1);
    U.setPath(TmpCaminho + QStringLiteral("/fail"), QUrl::TolerantMode);
    return Texto(U);
}

THeartbeat::THeartbeat(const TConfigHeartbeat &XConfig) : FConfig(XConfig), FEstado(std::make_shared<TEstado>())
{
    FEstado->FCaFile = FConfig.FCaFile;
}

// Does not wait for a request in flight. As the callback runs under the same mutex, none can be
// running or start once this block is left.
THeartbeat::~THeartbeat()
{
    {
        std::lock_guard<std::mutex> L(FEstado->FMutex);
        FEstado->FFim = true;
        FEstado->FFila.clear();
        FEstado->FAviso = nullptr;
    }
    FEstado->FMudou.notify_all();
}

void THeartbeat::DefinirAvisoFalha(std::function<void(int)> XAviso)
{
    std::lock_guard<std::mutex> L(FEstado->FMutex);
    FEstado->FAviso = std::move(XAviso);
}

// Carries over the interval and the outage flag, so replacing the heartbeat neither sends a
// success call early nor reports the same outage twice. Queued calls and the callback are not
// taken over.
void THeartbeat::Assumir(const THeartbeat &XAnterior)
{
    if (&XAnterior == this)
        return;
    FTemUltima = XAnterior.FTemUltima;
    FUltima = XAnterior.FUltima;
    FFalhaDaQueda = XAnterior.FFalhaDaQueda;
    std::lock_guard<std::mutex> L(FEstado->FMutex);
    FEstado->FContagem = XAnterior.FEstado->FContagem;
}

int THeartbeat::Chamadas() const
{
    return FEstado->FContagem->FChamadas.load();
}

int THeartbeat::Falhas() const
{
    return FEstado->FContagem->FFalhas.load();
}

void THeartbeat::Ciclo(int XRespostas, double XMedianaMs, bool XAlarme, TRelogio::time_point XAgora)
{
    if (FConfig.FUrl.empty())
        return;
    if (XRespostas > 0) {
        FFalhaDaQueda = false;
        // With 60 seconds, a call at 0 skips a cycle at 59 and allows one at 60. The time is that
        // of queueing, so a failed call is not repeated sooner.
        if (FTemUltima && XAgora - FUltima < std::chrono::seconds(FConfig.FSegundos))
            return;
        FTemUltima = true;
        FUltima = XAgora;
        Chamar(UrlHeartbeatOk(FConfig.FUrl, XMedianaMs));
    } else if (XAlarme && !FFalhaDaQueda) {
        // Once per outage: its repeated alarms say nothing new.
        FFalhaDaQueda = true;
        Chamar(UrlHeartbeatFalha(FConfig.FUrl));
    }
}

void THeartbeat::Chamar(std::string XUrl)
{
    std::unique_lock<std::mutex> L(FEstado->FMutex);
    // A call that waits behind a hung one says nothing new: one is enough.
    if (FEstado->FFila.size() >= 2)
        FEstado->FFila.pop_front();
    // With one call in flight and B and C waiting, a new D drops B and leaves C and D.
    FEstado->FFila.push_back(std::move(XUrl));
    if (FEstado->FOcupado)
        return;
    FEstado->FOcupado = true;
    L.unlock();
    // The worker holds the state, not the object: a call in flight may end
    // after the window is gone.
    const bool TmpRodando = TTelegramThread::Rodar([E = FEstado] {
        std::unique_lock<std::mutex> TmpLock(E->FMutex);
        while (!E->FFim && !E->FFila.empty()) {
            TPedidoHttps P;
            P.FUrl = std::move(E->FFila.front());
            E->FFila.pop_front();
            P.FCaFile = E->FCaFile;
            P.FTimeoutMs = EsperaMs;
            // Released during the request, so Ciclo and the destructor never wait for the network.
            TmpLock.unlock();
            std::string TmpResposta;
            long TmpStatus = 0;
            const auto TmpDesfecho = RequisitarHttps(P, TmpResposta, TmpStatus);
            // A delivered request still counts as failed unless its status is 200 to 299.
            const bool TmpFalhou =
                TmpDesfecho != TTelegramSender::TDesfecho::Entregue || TmpStatus < 200 || TmpStatus >= 300;
            TmpLock.lock();
            ++E->FContagem->FChamadas;
            const int TmpFalhas = TmpFalhou ? ++E->FContagem->FFalhas : E->FContagem->FFalhas.load();
            if (TmpFalhou && E->FAviso)
                E->FAviso(TmpFalhas);
        }
        E->FOcupado = false;
        E->FMudou.notify_all();
    });
    // No worker started: the flag is cleared so the next call can try again, and what was queued
    // is dropped uncounted.
    if (!TmpRodando) {
        L.lock();
        FEstado->FOcupado = false;
        FEstado->FFila.clear();
    }
}

// Blocks up to XMs for the queue to empty and the worker to finish; false means time ran out
// first.
bool THeartbeat::Esvaziar(int XMs)
{
    std::unique_lock<std::mutex> L(FEstado->FMutex);
    return FEstado->FMudou.wait_for(L, std::chrono::milliseconds(XMs),
                                    [this] { return !FEstado->FOcupado && FEstado->FFila.empty(); });
}
